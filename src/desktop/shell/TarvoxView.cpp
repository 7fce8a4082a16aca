#include "shell/TarvoxView.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "res/Resource.h"
#include "setup/SetupDlg.h"
#include "shell/AboutDlg.h"
#include "shell/HelpFile.h"
#include "shell/MainFrame.h"

CTarvoxView::CTarvoxView(CTarvoxDoc* doc, WatchDlgOptions monitor, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_monitor(std::move(monitor)) {
    setObjectName(QStringLiteral("view"));
    OnCommand(ID_GO, [this] { OnGo(); });
    OnCommand(ID_SETUP, [this] { OnSetup(); });
    OnCommand(ID_HELP_CONTENTS, [this] { OnHelpContents(); });
    OnCommand(ID_APP_ABOUT, [this] { OnAbout(); });
}

QWidget* CTarvoxView::DialogOwner() {
    return window();
}

void CTarvoxView::OnInitialUpdate() {
    if (auto* frame = qobject_cast<CMainFrame*>(window()))
        frame->SendCommand(ID_GO);
}

void CTarvoxView::OnGo() {
    CWatchDlg dlg(m_monitor, DialogOwner());
    // Modal to the main window (which waits while it is open, its menu too),
    // not to the whole program: the tray icon and its menu, and the History
    // window, still take the pointer while the monitor watches.
    dlg.setWindowModality(Qt::WindowModal);
    if (m_monitorOpened)
        m_monitorOpened(dlg);
    dlg.DoModal();
}

void CTarvoxView::OnSetup() {
    CSetupDlg dlg(DialogOwner());
    dlg.DoModal();
}

void CTarvoxView::OnAbout() {
    CAboutDlg dlg(DialogOwner());
    dlg.DoModal();
}

void CTarvoxView::OnHelpContents() {
    const QStringList dirs = HelpSearchDirs();
    const QString help = FindHelpFile(dirs);
    // Without a manual or a viewer nothing would happen at all: say why, and
    // where the manual is so that it can be opened by hand.
    if (help.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(help)))
        QMessageBox::information(DialogOwner(), QStringLiteral("Help"),
                                 HelpNotShownText(help, dirs));
}

void CTarvoxView::paintEvent(QPaintEvent* /*event*/) {
    // Nothing to draw: the client area shows only the window background.
}
