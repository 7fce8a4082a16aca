#pragma once

#include <memory>
#include <string>

#include <QPointer>
#include <QStringList>
#include <functional>

#include "res/Resource.h"
#include "res/TemplateDialog.h"
#include "watch/LineEvent.h"

class QLabel;
class QMessageBox;

class CCommandServer;
class CMonitorLink;

// How the monitor reaches its modem.
struct WatchDlgOptions {
    // The built-in simulated modem instead of the configured port.
    bool simulate = false;
    // With simulate: the simulated line has voice mail waiting (no dial tone).
    bool simulateVoiceMail = false;
};

// The monitor: the modal window in which the line is watched. Each monitor
// owns a line of its own (a fresh settings record, its port, its timers) on
// the line's thread, shows every text the line sends and forwards the
// user's and the command socket's requests to it. The window never waits for
// the modem, so it repaints and moves while an exchange runs.
class CWatchDlg : public CTemplateDialog {
    Q_OBJECT

  public:
    explicit CWatchDlg(WatchDlgOptions options = {}, QWidget* parent = nullptr);
    ~CWatchDlg() override;

    // Test Dial (the hidden button 107 and command 1025).
    void OnTestDial();
    // A command sent to the window from outside: only 1025 (Test Dial) and
    // 101 (nothing happens) are taken.
    void SendCommand(int id);
    // The program ends at once: the command socket goes now, as the process
    // will not get to close the monitor.
    void CloseCommandSocket();
    // The program's own close request (a signal): the monitor closes as its
    // close box does ("ATZ", then the port closes), never asking.
    void CloseRequest();
    // A sentence of the program's own in the notice line, as the line's are shown.
    void ShowNotice(const QString& text) { OnNotice(text); }
    // Exit, as the window's own button (command 2): the dialog ends at once,
    // unless a call is being handled: then it asks first.
    void Exit() { OnCommand(IDCANCEL); }
    // A call is being handled: counting down, in the dial step or in the
    // wait after it (a Test Dial's too).
    bool CycleUnderWay() const;

    // The display texts: status line (edit 103), seconds till dialling
    // (edit 104), seconds left in the wait (edit 105).
    std::string m_strStatus;
    std::string m_strTillDial;
    std::string m_strWaiting;

  Q_SIGNALS:
    // What the line sends, passed on for whoever shows it beside the window
    // (the tray icon, the desktop's notifications).
    void textsChanged(const QString& status, const QString& tillDial, const QString& waiting);
    void phaseChanged(LinePhase phase);
    void lineEvent(LineEvent kind, const QString& text);

  protected:
    void DoDataExchange(CDataExchange& dx) override;
    // Starts the line: the PIN prompt when it asks, then the port opens.
    bool OnInitDialog() override;
    // The cancel key: ends the dialog at once, nothing is sent; while a call
    // is being handled it is refused (a stray key never ends a watch).
    void OnCancel() override;
    // The close box: "ATZ", the port closed, then the dialog ends; asked
    // first while a call is being handled.
    void closeEvent(QCloseEvent* event) override;
    // The window's commands: 107 and 1025 are Test Dial, 101 does nothing,
    // the rest (Exit) as in every template dialog.
    void OnCommand(int id) override;

  private:
    void OnTexts(const QString& status, const QString& tillDial, const QString& waiting);
    void OnPinRequested();
    void OnPortChanged(bool open);
    void OnNotice(const QString& text);
    void OnLineClosed();
    void ShowTexts();
    // Ends the dialog at once, as Exit does.
    void EndNow();
    // The close request proper: the line resets the modem, then the dialog ends.
    void CloseLine();
    // While a call is being handled: asks whether to stop watching, and
    // runs `stop` on yes. The question does not block the window.
    void AskThen(std::function<void()> stop);
    QString StopQuestion() const;

    // The line and what it talks to. When the dialog goes while the line is
    // still finishing an exchange, the link lives on until the line has ended.
    CMonitorLink* m_link = nullptr;
    // Commands from outside, served while the monitor is open.
    std::unique_ptr<CCommandServer> m_server;
    bool m_closing = false;
    bool m_ended = false;
    LinePhase m_phase = LinePhase::Idle;
    // The open "stop watching?" question, if one is.
    QPointer<QMessageBox> m_question;
    // Why the command socket refused to listen, as last said in the window.
    QString m_listenRefusal;
    // The line's notices: the latest in a line under the template's controls
    // (added with the first one, at most a few lines high, the rest elided),
    // the last few in its tooltip, whole.
    QLabel* m_notice = nullptr;
    // The recent notices, newest first, and the window's height without them.
    QStringList m_notices;
    int m_templateHeight = 0;
};
