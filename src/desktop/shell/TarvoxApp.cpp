#include "shell/TarvoxApp.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <cstdio>
#include <utility>

#include "res/AppIcon.h"
#include "res/DialogColours.h"
#include "res/Resource.h"
#include "settings/LumidoSettings.h"
#include "settings/ProfileStore.h"
#include "shell/AboutDlg.h"
#include "shell/DesktopNotifier.h"
#include "shell/MainFrame.h"
#include "shell/TarvoxDoc.h"
#include "shell/TarvoxView.h"
#include "shell/TrayIcon.h"
#include "watch/MonitorSignals.h"

namespace {

// The monitor that is open, if one is.
CWatchDlg* OpenMonitor() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* monitor = qobject_cast<CWatchDlg*>(window); monitor && monitor->isVisible())
            return monitor;
    }
    return nullptr;
}

}  // namespace

CTarvoxApp::CTarvoxApp(WatchDlgOptions monitor) : m_monitor(std::move(monitor)) {
    OnCommand(ID_FILE_NEW, [this] { OnFileNew(); });
    OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    OnCommand(ID_APP_ABOUT, [this] { OnAbout(); });
}

CTarvoxApp::~CTarvoxApp() = default;

bool CTarvoxApp::InitInstance() {
    ApplyDialogColours();
    // Icon 2 on every window, the file dialogs' included.
    QApplication::setWindowIcon(AppIcon());
    StartDesktopExtras();
    OnFileNew();
    return true;
}

void CTarvoxApp::CreateDocumentStructure() {
    m_doc = std::make_unique<CTarvoxDoc>();
    m_frame = std::make_unique<CMainFrame>(this);
    m_view = new CTarvoxView(m_doc.get(), m_monitor, m_frame.get());
    m_frame->setCentralWidget(m_view);
    m_doc->SetOwnerWindow(m_frame.get());
    m_doc->SetTitleChangedHandler([this] { m_frame->OnUpdateFrameTitle(); });
    m_frame->SetActiveView(m_view);
    m_view->SetMonitorOpened([this](CWatchDlg& monitor) { MonitorOpened(monitor); });
    if (m_tray)
        m_tray->SetFrame(m_frame.get());
}

void CTarvoxApp::StartDesktopExtras() {
    const LumidoSettings settings = LoadLumidoSettings(CProfileStore(CProfileStore::DefaultPath()));
    if (settings.notify) {
        m_notifier = std::make_unique<CDesktopNotifier>();
        QObject::connect(m_notifier.get(), &CDesktopNotifier::unavailable,
                         [this](const QString& sentence) { Say(sentence); });
        m_notifier->Probe();
    }
    if (settings.trayIcon) {
        if (CTrayIcon::Available()) {
            m_tray = std::make_unique<CTrayIcon>();
            m_tray->Show();
        } else {
            Say(QStringLiteral(
                "No system tray on this desktop: the program goes on without its tray icon"));
        }
    }
}

void CTarvoxApp::MonitorOpened(CWatchDlg& monitor) {
    if (m_notifier) {
        QObject::connect(&monitor, &CWatchDlg::lineEvent, m_notifier.get(),
                         &CDesktopNotifier::Notify);
    }
    if (m_tray)
        m_tray->Attach(&monitor);
    // What was said before any monitor was up, where a desktop user reads it.
    for (const QString& text : std::exchange(m_unsaid, {}))
        monitor.ShowNotice(text);
}

void CTarvoxApp::Say(const QString& text) {
    if (CWatchDlg* monitor = OpenMonitor())
        monitor->ShowNotice(text);
    else
        m_unsaid.append(text);
    std::fprintf(stderr, "lumido: %s\n", qPrintable(text));
}

void CTarvoxApp::InitialUpdateFrame() {
    m_view->OnInitialUpdate();
    // Closed by a close request: the program ends without its main window.
    if (m_ending)
        return;
    m_frame->show();
    m_frame->activateWindow();
}

void CTarvoxApp::OnFileNew() {
    if (!m_doc)
        CreateDocumentStructure();
    if (!m_doc->OnNewDocument())
        return;
    InitialUpdateFrame();
}

void CTarvoxApp::OnFileOpen() {
    if (!m_doc)
        return;
    QFileDialog dialog(m_frame.get(), QStringLiteral("Open"));
    dialog.setObjectName(QStringLiteral("openDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    if (!m_doc->OnOpenDocument(dialog.selectedFiles().constFirst()))
        return;
    InitialUpdateFrame();
}

void CTarvoxApp::OnAbout() {
    CAboutDlg dlg(m_frame.get());
    dlg.DoModal();
}

void CTarvoxApp::OnCloseRequest() {
    if (m_ending)
        return;
    m_ending = true;
    // The monitor's line has the close request before the answer of a PIN
    // prompt dismissed here, which comes once the prompt's own loop has
    // ended: the port is not opened for it.
    QPointer<CWatchDlg> monitor = OpenMonitor();
    if (monitor) {
        QObject::connect(monitor, &QDialog::finished, monitor, [] { QCoreApplication::exit(0); });
        monitor->CloseRequest();
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog != monitor && dialog->isVisible())
            dialog->reject();
    }
    // Every event loop ends, the modal dialogs' too; a monitor that closed at
    // once (its line had not started) has already ended them.
    if (!monitor || !monitor->isVisible())
        QCoreApplication::exit(0);
}

void CTarvoxApp::OnEndAtOnce() {
    if (CWatchDlg* monitor = OpenMonitor())
        monitor->CloseCommandSocket();
    CMonitorSignals::EndAtOnce();
}
