#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <string>

#include "watch/LineEvent.h"

class CLineWorker;

// How a line reaches its modem.
struct WatchLineOptions {
    // When set, the port is this device whatever the settings say (the
    // built-in simulator's pseudo-terminal); otherwise the configured port.
    std::string devicePath;
    // Report every modem exchange through exchangeLogged (the PIN masked).
    bool logExchanges = false;
    // How often a port that cannot be opened, or went away, is tried again.
    int retryMs = 10000;
    // The history file; empty: $XDG_STATE_HOME/lumido/history.
    std::string historyPath;
    // The pager dialled when the settings set no Number (the built-in
    // simulator's, so that its demonstration pages); empty: none, and with
    // no Number nothing is dialled.
    std::string pagerIfNone;
};

// The watched line: the settings record, the comm control, the two timers
// and the call-watch cycle, on a thread of their own with its own event loop.
// Every event of the cycle is handled there, one at a time and in order, so a
// window stays responsive while an exchange blocks for many seconds. The owner
// talks to the line only through these slots and signals; every slot may be
// called from the owner's thread while the line is busy, and takes effect
// when the running step has finished. A close request and Exit end the
// running step early, at its next exchange boundary (no further command of
// the step is sent), as does a port that goes away during the step.
class CWatchLine : public QObject {
    Q_OBJECT
  public:
    explicit CWatchLine(WatchLineOptions options = {}, QObject* parent = nullptr);
    // Ends the line as Exit does if it still runs, and waits for its thread.
    ~CWatchLine() override;

    // Builds a fresh settings record and opens the line on its thread.
    void Start();
    // Started and not closed yet.
    bool Running() const { return m_running; }
    // A Test Dial has been asked for and has not begun yet (the line is busy
    // with another step, or another Test Dial).
    bool TestDialWaiting() const { return m_testDialsWaiting.load() > 0; }

  public Q_SLOTS:
    void testDial();
    // 1025 is Test Dial, 101 does nothing; no other command is taken.
    void command(int id);
    // The answer to pinRequested: the PIN typed, or an empty text when the
    // prompt was dismissed. Held for this opening only.
    void answerPin(const QString& pin);
    // Resets the modem ("ATZ"), closes the port and ends the line. From the
    // request on nothing new starts: Test Dials still queued are dropped,
    // each with a notice.
    void closeRequest();
    // Ends the line at once: nothing goes to the modem; the port is released.
    void exit();

  Q_SIGNALS:
    // Every text below comes ready to show: UTF-8 with its control characters
    // spelt out (EscapeControls), whatever the line, the modem or the system
    // put in it.
    //
    // The three display texts: the status line, the seconds till dialling and
    // the seconds left in the wait. Sent whenever one of them changes. While
    // the port is not open, the status line says why.
    void textsChanged(const QString& status, const QString& tillDial, const QString& waiting);
    // No PIN is stored but a card number is set: the port is opened once
    // answerPin has been called. A keyring slow to answer is not waited for
    // at the opening: when it then gives no PIN, this comes while the line
    // is already watched, and the answer serves the pages that follow.
    // `unreadable`: the keyring gave no answer (it may hold a PIN, asked
    // for again before each page) rather than none.
    void pinRequested(bool unreadable);
    // The port opened, or could not be opened, or went away. `detail` is one
    // sentence for the user (on failure: what is wrong and how it may be fixed).
    void portChanged(bool open, const QString& detail);
    // One line of modem traffic, with logExchanges: ">> " and the command sent,
    // or "<< " and what the modem sent; control characters escaped, the PIN masked.
    void exchangeLogged(const QString& line);
    // Something the user should know that is none of the three texts (input
    // that was thrown away, a settings file that cannot be read, ...): one
    // sentence, sent once when it happens.
    void noticed(const QString& text);
    // A call, a page sent or not delivered, the port lost or back: the kind,
    // and the same sentence that noticed() gives for it (for a page sent,
    // "Page sent: " and its text).
    void lineEvent(LineEvent kind, const QString& text);
    // The phase changed; Idle until the first change.
    void phaseChanged(LinePhase phase);
    // The line has ended and its port is released.
    void closed();

  private:
    friend class CLineWorker;
    void Post(void (CLineWorker::*step)());
    void Finished();

    WatchLineOptions m_options;
    QThread m_thread;
    CLineWorker* m_worker = nullptr;
    bool m_running = false;
    std::atomic<int> m_testDialsWaiting{0};
};
