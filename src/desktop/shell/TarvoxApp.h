#pragma once

#include <QStringList>
#include <memory>

#include "monitor/WatchDlg.h"
#include "shell/CmdTarget.h"

class CDesktopNotifier;
class CMainFrame;
class CTrayIcon;
class CTarvoxDoc;
class CTarvoxView;

// The application: builds the one document, frame and view, starts with the
// monitor, and handles New, Open and About when no one before it does.
// The QApplication must exist before it is built.
class CTarvoxApp : public CCmdTarget {
  public:
    explicit CTarvoxApp(WatchDlgOptions monitor = {});
    ~CTarvoxApp() override;

    CTarvoxApp(const CTarvoxApp&) = delete;
    CTarvoxApp& operator=(const CTarvoxApp&) = delete;

    // Dialog colours, the document structure, then a new document: the
    // monitor runs (and is closed) before this returns with the main window
    // shown. The command line is not looked at.
    bool InitInstance();

    CMainFrame* GetMainWnd() const { return m_frame.get(); }
    CTarvoxDoc* GetDocument() const { return m_doc.get(); }
    CTarvoxView* GetView() const { return m_view; }

    // New document (Ctrl+N): the same document, untitled again, and the
    // monitor opens again.
    void OnFileNew();
    // Open (Ctrl+O): the file dialog; for a chosen file, its name becomes
    // the document's title and the monitor opens again.
    void OnFileOpen();
    void OnAbout();

    // The program's close request (SIGTERM, SIGHUP, SIGINT): an open monitor
    // closes as its window's close does ("ATZ", then the port closes), every
    // other dialog as if cancelled, and the program ends once the monitor
    // has; the main window is not shown again.
    void OnCloseRequest();
    // Asked to close again while the monitor still closes: the command
    // socket goes and the program ends at once, without the modem's reset.
    [[noreturn]] void OnEndAtOnce();
    // A close request has come: the program ends instead of waiting for commands.
    bool Ending() const { return m_ending; }

    // With [Lumido] Notify=1 and TrayIcon=1 (read as the program starts):
    // the desktop's notifications, the tray icon. Null without the key, or
    // without a tray on the desktop.
    CDesktopNotifier* Notifier() const { return m_notifier.get(); }
    CTrayIcon* Tray() const { return m_tray.get(); }

  private:
    // Makes the document, frame and view the first time.
    void CreateDocumentStructure();
    // The view's initial update (which runs the monitor), then the frame is shown.
    void InitialUpdateFrame();
    // Notify and TrayIcon, before the first monitor opens.
    void StartDesktopExtras();
    // Each monitor that opens is followed by the notifications and the tray.
    void MonitorOpened(CWatchDlg& monitor);
    // A sentence of the program's own: in the open monitor's notice line,
    // and on standard error.
    void Say(const QString& text);

    WatchDlgOptions m_monitor;
    std::unique_ptr<CTarvoxDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
    CTarvoxView* m_view = nullptr;  // owned by the frame
    bool m_ending = false;
    std::unique_ptr<CDesktopNotifier> m_notifier;
    std::unique_ptr<CTrayIcon> m_tray;
    // Said while no monitor was open: shown in the next one.
    QStringList m_unsaid;
};
