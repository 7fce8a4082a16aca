#include "shell/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include "monitor/WatchDlg.h"
#include "res/AppIcon.h"
#include "res/Resource.h"
#include "shell/MainFrame.h"
#include "watch/CommandSocket.h"

namespace {

constexpr int kSize = 64;

// A tooltip takes text that looks like markup for markup; the line's texts
// are shown as the text they are.
QString PlainToolTip(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace

CTrayIcon::CTrayIcon(QObject* parent) : QObject(parent), m_menu(std::make_unique<QMenu>()) {
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    QAction* show = m_menu->addAction(QStringLiteral("Show the monitor"));
    show->setObjectName(QStringLiteral("trayShowMonitor"));
    connect(show, &QAction::triggered, this, &CTrayIcon::ShowMonitor);
    m_testDial = m_menu->addAction(QStringLiteral("Test Dial"));
    m_testDial->setObjectName(QStringLiteral("trayTestDial"));
    connect(m_testDial, &QAction::triggered, this, [this] {
        if (m_monitor)
            m_monitor->SendCommand(monitor_command::kTestDial);
    });
    QAction* history = m_menu->addAction(QStringLiteral("History"));
    history->setObjectName(QStringLiteral("trayHistory"));
    connect(history, &QAction::triggered, this, [this] {
        if (m_frame)
            m_frame->SendCommand(ID_HISTORY);
    });
    m_menu->addSeparator();
    m_exit = m_menu->addAction(QStringLiteral("Exit"));
    m_exit->setObjectName(QStringLiteral("trayExit"));
    connect(m_exit, &QAction::triggered, this, [this] {
        if (m_monitor)
            m_monitor->Exit();
    });
    // The tray icon does not take ownership of its context menu, so m_menu has to outlive it. The
    // member order sees to that: m_icon is declared after m_menu and is therefore destroyed first.
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setContextMenu(m_menu.get());
    // A click on the icon itself does what the menu's first item does.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons are left alone; Context, for one, is the request for the menu,
                // which must not raise the monitor as well.
                if (reason == QSystemTrayIcon::Trigger)
                    ShowMonitor();
            });
    // Refresh uses the icon and both stored actions, so it can run only once all three exist.
    Refresh();
}

// Defined here because the header only forward-declares QMenu and QSystemTrayIcon, and unique_ptr
// needs the complete types to delete them.
CTrayIcon::~CTrayIcon() = default;

bool CTrayIcon::Available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void CTrayIcon::Show() {
    m_icon->show();
}

// The previous monitor's connections go first; otherwise its late finished signal would reach
// OnDetached and cut off the new monitor. The texts are emptied so that the tooltip does not show
// the last monitor's status before the new one reports.
void CTrayIcon::Attach(CWatchDlg* monitor) {
    if (m_monitor)
        m_monitor->disconnect(this);
    m_monitor = monitor;
    m_status.clear();
    m_tillDial.clear();
    m_waiting.clear();
    m_phase = LinePhase::Idle;
    connect(monitor, &CWatchDlg::textsChanged, this, &CTrayIcon::OnTexts);
    connect(monitor, &CWatchDlg::phaseChanged, this, &CTrayIcon::OnPhase);
    connect(monitor, &QDialog::finished, this, &CTrayIcon::OnDetached);
    // Covers a monitor deleted without finishing. After a normal finish OnDetached has already
    // dropped this connection, so it does not run a second time.
    connect(monitor, &QObject::destroyed, this, &CTrayIcon::OnDetached);
    Refresh();
}

void CTrayIcon::OnTexts(const QString& status, const QString& tillDial, const QString& waiting) {
    m_status = status;
    m_tillDial = tillDial;
    m_waiting = waiting;
    Refresh();
}

void CTrayIcon::OnPhase(LinePhase phase) {
    m_phase = phase;
    Refresh();
}

// When this comes from destroyed, the QPointer is already null and there is nothing left to
// disconnect. The old texts may stay: ToolTip ignores them without a monitor, and Attach clears
// them.
void CTrayIcon::OnDetached() {
    if (m_monitor)
        m_monitor->disconnect(this);
    m_monitor = nullptr;
    m_phase = LinePhase::Idle;
    Refresh();
}

void CTrayIcon::ShowMonitor() {
    if (m_monitor) {
        m_monitor->showNormal();
        m_monitor->raise();
        m_monitor->activateWindow();
        return;
    }
    // One dialog at a time: while Setup or About is open, that one comes up
    // instead, as the main window's own menu waits for it too.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
        return;
    }
    // Go runs the monitor's modal loop: not inside the click's or the
    // menu's own event handling, which would hold them until it closes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_frame && !m_monitor)
                m_frame->SendCommand(ID_GO);
        },
        Qt::QueuedConnection);
}

// The missing monitor is tested first because m_phase is Idle then too, and would read as waiting
// for calls. While dialling, a status "A" with waiting text "B" gives "A", a line break, then
// "Waiting B".
QString CTrayIcon::ToolTip() const {
    if (!m_monitor)
        return QStringLiteral("Lumido: the monitor is closed");
    switch (m_phase) {
        case LinePhase::Counting:
            return QStringLiteral("Till Dialing ") + m_tillDial;
        case LinePhase::Dialling:
            return m_waiting.isEmpty() ? m_status
                                       : m_status + QStringLiteral("\nWaiting ") + m_waiting;
        case LinePhase::Fault:
            return m_status;
        case LinePhase::Idle:
            break;
    }
    // Before the first cycle's end the status line is empty: the line is
    // watched all the same.
    return m_status.isEmpty() ? QStringLiteral("Waiting for calls") : m_status;
}

QIcon CTrayIcon::PhaseIcon(LinePhase phase, bool watching) {
    const QPixmap pager = AppIcon().pixmap(kSize, kSize);
    // Without a monitor the phase is ignored. The greyed pixmap is wrapped in a new icon so that
    // it becomes the normal look, not just the disabled one.
    if (!watching)
        return QIcon(QIcon(pager).pixmap(kSize, kSize, QIcon::Disabled));
    QPixmap pixmap = pager;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A badge in the lower right corner: none while watching, a colour and a
    // sign for the rest, so that the phases differ in shape as well as colour.
    const QRectF badge(kSize * 0.5, kSize * 0.5, kSize * 0.48, kSize * 0.48);
    QColor colour;
    QString sign;
    switch (phase) {
        case LinePhase::Idle:
            return QIcon(pixmap);
        case LinePhase::Counting:
            colour = QColor(230, 160, 0);
            sign = QStringLiteral("…");
            break;
        case LinePhase::Dialling:
            colour = QColor(0, 110, 220);
            sign = QStringLiteral("#");
            break;
        case LinePhase::Fault:
            colour = QColor(210, 0, 0);
            sign = QStringLiteral("!");
            break;
    }
    // The badge runs from 32 to 62.72 of 64 pixels. The pen is 2 pixels wide and half of it falls
    // outside the ellipse, so the outline ends at 63.72, just inside the pixmap.
    painter.setPen(QPen(Qt::white, kSize / 32.0));
    painter.setBrush(colour);
    painter.drawEllipse(badge);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(int(kSize * 0.36));
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, sign);
    painter.end();
    return QIcon(pixmap);
}

// Has to follow each change of the monitor, phase or texts, as nothing else updates what the tray
// shows. Show the monitor and History stay enabled because they also work without a monitor.
void CTrayIcon::Refresh() {
    const bool watching = Watching();
    m_icon->setIcon(PhaseIcon(m_phase, watching));
    m_icon->setToolTip(PlainToolTip(ToolTip()));
    m_testDial->setEnabled(watching);
    m_exit->setEnabled(watching);
}
