#include "shell/MainFrame.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "monitor/HistoryWnd.h"
#include "res/MenuTable.h"
#include "res/Resource.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "shell/TarvoxDoc.h"
#include "shell/TarvoxView.h"

namespace {

// The first line of the document strings is the window title.
QString WindowTitle() {
    const QString strings = QString::fromLatin1(LoadResourceString(kStringDocument));
    return strings.section(QLatin1Char('\n'), 0, 0);
}

}  // namespace

CMainFrame::CMainFrame(CCmdTarget* app) : m_app(app) {
    setObjectName(QStringLiteral("mainFrame"));
    PreCreateWindow();
    BuildMenu();
    BuildAccelerators();
    OnUpdateFrameTitle();
    OnCommand(ID_HISTORY, [this] { OnHistory(); });
}

CMainFrame::~CMainFrame() {
    delete m_history;
}

void CMainFrame::OnHistory() {
    if (!m_history) {
        // A window of its own, not the main window's: the monitor, modal to
        // the main window, does not block it, so the history can be read
        // (from the tray) while the line is watched.
        m_history =
            new CHistoryWnd({}, nullptr, CPageEngine::CardNumberIn(CProfileStore::Default()));
        m_history->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

void CMainFrame::PreCreateWindow() {
    resize(400, 300);
}

void CMainFrame::BuildMenu() {
    QMenuBar* bar = menuBar();
    // The menu belongs in the window, as part of its 400 x 300 pixels, also
    // on desktops that would move it to a global menu bar.
    bar->setNativeMenuBar(false);
    for (const MenuItem& item : MainMenu()) {
        const QString text = QString::fromLatin1(item.text);
        if (item.popup.empty()) {
            QAction* action = bar->addAction(text);
            // Copied by value into the lambda, which outlives this loop.
            const int id = item.command;
            connect(action, &QAction::triggered, this, [this, id] { SendCommand(id); });
            continue;
        }
        QMenu* menu = bar->addMenu(text);
        for (const MenuItem& sub : item.popup) {
            QAction* action = menu->addAction(QString::fromLatin1(sub.text));
            const int id = sub.command;
            connect(action, &QAction::triggered, this, [this, id] { SendCommand(id); });
        }
    }
}

void CMainFrame::BuildAccelerators() {
    for (const Accelerator& accel : MainAccelerators()) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(QString::fromLatin1(accel.keys)));
        action->setShortcutContext(Qt::WindowShortcut);
        const int id = accel.command;
        connect(action, &QAction::triggered, this, [this, id] { SendCommand(id); });
        // A shortcut works only once its action belongs to a widget, and these actions are in no
        // menu.
        addAction(action);
    }
}

void CMainFrame::SetActiveView(CTarvoxView* view) {
    m_view = view;
    OnUpdateFrameTitle();
}

bool CMainFrame::SendCommand(int id) {
    // Without a view both view and document are null; RouteCommand skips them and the frame is
    // asked first.
    CTarvoxDoc* doc = m_view ? m_view->GetDocument() : nullptr;
    return RouteCommand(id, {m_view, doc, this, m_app});
}

void CMainFrame::OnUpdateFrameTitle() {
    QString caption = WindowTitle();
    // During the constructor m_view is still null, so the caption is the window title alone.
    if (m_view && m_view->GetDocument()) {
        caption += QStringLiteral(" - ") + m_view->GetDocument()->GetTitle();
    }
    setWindowTitle(caption);
}
