#pragma once

#include <QMainWindow>
#include <QPointer>

#include "monitor/HistoryWnd.h"
#include "shell/CmdTarget.h"

class CTarvoxView;

// The main window: 400 x 300 pixels, menu 2, accelerators 2, no toolbar and
// no status bar. Every command from the menu, an accelerator or a sender goes
// through SendCommand, which offers it to the active view, the view's
// document, the frame and the application, in that order.
class CMainFrame : public QMainWindow, public CCmdTarget {
    Q_OBJECT

  public:
    // app: the last target of the routing (may be null).
    explicit CMainFrame(CCmdTarget* app);
    // The History window goes with the main window.
    ~CMainFrame() override;

    // The History window while it is open.
    CHistoryWnd* History() const { return m_history; }

    void SetActiveView(CTarvoxView* view);
    CTarvoxView* GetActiveView() const { return m_view; }

    // Runs the command's handler synchronously; false when nobody has one.
    bool SendCommand(int id);

    // Caption: the window title of the document strings, " - ", the document's title.
    void OnUpdateFrameTitle();

  private:
    // The size the window is created with.
    void PreCreateWindow();
    void BuildMenu();
    void BuildAccelerators();
    void OnHistory();

    CCmdTarget* m_app;
    CTarvoxView* m_view = nullptr;
    // The History window while it is open (one at a time).
    QPointer<CHistoryWnd> m_history;
};
