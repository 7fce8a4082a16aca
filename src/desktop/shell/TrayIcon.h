#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "watch/LineEvent.h"

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class CMainFrame;
class CWatchDlg;

// The icon in the system tray, for [Lumido] TrayIcon=1: its look tells the
// monitor's phase (watching, counting down, dialled, a port fault; greyed
// while no monitor is open), its tooltip the monitor's status, and its menu
// sends the window's own commands: Go (or the open monitor raised), Test
// Dial (command 1025) and Exit to the monitor, History to the main window.
class CTrayIcon : public QObject {
    Q_OBJECT
  public:
    explicit CTrayIcon(QObject* parent = nullptr);
    ~CTrayIcon() override;

    // Whether the desktop has a tray to show the icon in.
    static bool Available();
    void Show();
    // Where Go and History go: the main window, once it exists.
    void SetFrame(CMainFrame* frame) { m_frame = frame; }

    // A monitor has opened: the icon follows it until it closes.
    void Attach(CWatchDlg* monitor);

    // What the icon shows, for whoever looks (and the tests).
    QString ToolTip() const;
    LinePhase Phase() const { return m_phase; }
    bool Watching() const { return !m_monitor.isNull(); }
    QMenu* Menu() const { return m_menu.get(); }
    QSystemTrayIcon* Icon() const { return m_icon.get(); }

    // The look of each phase, and of no monitor.
    static QIcon PhaseIcon(LinePhase phase, bool watching);

  private:
    void OnTexts(const QString& status, const QString& tillDial, const QString& waiting);
    void OnPhase(LinePhase phase);
    void OnDetached();
    void ShowMonitor();
    void Refresh();

    CMainFrame* m_frame = nullptr;
    QPointer<CWatchDlg> m_monitor;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction* m_testDial = nullptr;
    QAction* m_exit = nullptr;
    QString m_status, m_tillDial, m_waiting;
    LinePhase m_phase = LinePhase::Idle;
};
