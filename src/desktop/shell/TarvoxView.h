#pragma once

#include <QWidget>
#include <functional>

#include "monitor/WatchDlg.h"
#include "shell/CmdTarget.h"

class CTarvoxDoc;

// The view: the frame's client area, which draws nothing, and the receiver
// of the program's own commands (Go, Setup, Help, About).
class CTarvoxView : public QWidget, public CCmdTarget {
    Q_OBJECT

  public:
    CTarvoxView(CTarvoxDoc* doc, WatchDlgOptions monitor, QWidget* parent = nullptr);

    CTarvoxDoc* GetDocument() const { return m_doc; }

    // Sends Go to the main window and returns only when its handler has
    // returned, that is, when the monitor has been closed.
    void OnInitialUpdate();

    // Each dialog is built afresh, run modally over the main window and
    // dropped; its result is not used.
    void OnGo();
    // Called with each monitor that Go opens, before it runs.
    void SetMonitorOpened(std::function<void(CWatchDlg&)> opened) {
        m_monitorOpened = std::move(opened);
    }
    void OnSetup();
    void OnAbout();
    // The manual in the desktop's default viewer, started detached; nothing
    // happens when the manual is missing.
    void OnHelpContents();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Owner of the dialogs: the main window, shown or not.
    QWidget* DialogOwner();

    CTarvoxDoc* m_doc;
    WatchDlgOptions m_monitor;
    std::function<void(CWatchDlg&)> m_monitorOpened;
};
