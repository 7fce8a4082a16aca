// Notify=1 and TrayIcon=1 of the window program, on a virtual display with a
// real notification server (dunst) and a real system tray (trayer): what the
// server received is read back from it, the tray icon's look, tooltip and
// menu from the icon. Run without them, the program says so once and goes on.

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <filesystem>
#include <map>

#include "ModalWatcher.h"
#include "Patience.h"
#include "monitor/HistoryWnd.h"
#include "monitor/WatchDlg.h"
#include "settings/ProfileStore.h"
#include "shell/DesktopNotifier.h"
#include "shell/MainFrame.h"
#include "shell/TarvoxApp.h"
#include "shell/TrayIcon.h"
#include "sim/ModemSimulator.h"

namespace {

// One notification as the server keeps it.
struct Received {
    uint id = 0;
    QString summary;
    QString body;
    // The server keeps a critical notification on screen until it is
    // closed (timeout 0); the others go after their time.
    bool critical = false;
};

QDBusMessage DunstCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.dunstproject.cmd0"), method);
}

// Every notification the server has received and not replaced, oldest
// first (earlier cases' too): those shown are closed first, so that all are
// in its history.
QList<Received> ServerReceived() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.call(DunstCall(QStringLiteral("NotificationCloseAll")));
    const QDBusMessage reply = bus.call(DunstCall(QStringLiteral("NotificationListHistory")));
    QList<Received> all;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return all;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QVariantMap entry;
        list >> entry;
        Received r;
        r.id = entry.value(QStringLiteral("id")).toUInt();
        r.summary = entry.value(QStringLiteral("summary")).toString();
        r.body = entry.value(QStringLiteral("body")).toString();
        r.critical = entry.value(QStringLiteral("timeout")).toLongLong() == 0;
        all.prepend(r);
    }
    list.endArray();
    return all;
}

// Sends one event and waits for the server's answer.
bool Sent(CDesktopNotifier& notifier, LineEvent kind, const QString& text) {
    QSignalSpy answered(&notifier, &CDesktopNotifier::answered);
    notifier.Notify(kind, text);
    if (!answered.wait(10000))
        return false;
    return answered.constFirst().constFirst().toBool();
}

// A simulated modem on a pseudo-terminal as the user's port 1, that gives
// caller ID, and [Lumido] settings.
bool Configure(CModemSimulator& sim, const std::map<std::string, std::string>& lumido) {
    std::string error;
    if (!sim.Start(&error)) {
        qWarning("no pseudo-terminal: %s", error.c_str());
        return false;
    }
    const std::string ini = CProfileStore::DefaultPath();
    std::filesystem::remove(ini);
    CProfileStore store(ini);
    bool ok = store.WriteString("TARVOX", "CommPort", "1") &&
              store.WriteString("Ports", "COM1", sim.SlavePath()) &&
              store.WriteString("Lumido", "InitString", "AT+VCID=1");
    for (const auto& [key, value] : lumido)
        ok = ok && store.WriteString("Lumido", key, value);
    return ok;
}

// Every notice the monitor has shown so far, in its tooltip.
QString Notices(const QWidget* monitor) {
    auto* label = monitor->findChild<QLabel*>(QStringLiteral("noticeLine"));
    return label ? label->toolTip() : QString();
}

QAction* TrayAction(CTrayIcon& tray, const char* name) {
    return tray.Menu()->findChild<QAction*>(QString::fromLatin1(name));
}

// Whether this run's desktop has neither a notification server nor a tray
// (tests/desktop/with-desktop): the cases that need them, or their absence,
// skip on the other desktop, so that every case runs on both.
bool BareDesktop() {
    return !qEnvironmentVariableIsEmpty("LUMIDO_DESKTOP_WITHOUT");
}

// Turns true once the simulated modem has heard the InitString's AT+VCID=1:
// a ring before that would come without caller ID.
void WatchForCallerIdOn(CModemSimulator& sim, QObject& context, bool& on) {
    QObject::connect(&sim, &CModemSimulator::commandReceived, &context,
                     [&on](const QDateTime&, const QString& line) {
                         if (line.contains(QStringLiteral("+VCID=1")))
                             on = true;
                     });
}

// Saves a part of the screen next to the test program, to look at.
void Grab(const QString& name, const QRect& part) {
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    screen.copy(part).save(QDir(QStringLiteral(LUMIDO_GRAB_DIR)).filePath(name));
}

}  // namespace

class DesktopExtrasTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // With the server: a call's notification gives way to its page's, a
    // failed page is critical, the port's coming back replaces its loss,
    // and the line's text reaches the server as text.
    void eachCallLeavesOneNotification() {
        if (BareDesktop())
            QSKIP("needs the notification server");
        const qsizetype before = ServerReceived().size();
        CDesktopNotifier notifier;
        QVERIFY(Sent(notifier, LineEvent::Call, "Call from 5551234 (ALICE)"));
        QVERIFY(Sent(notifier, LineEvent::PageSent, "Page sent: [-] [12:34]"));
        QVERIFY(Sent(notifier, LineEvent::Call, "Call from 5559876 (BOB)"));
        QVERIFY(Sent(notifier, LineEvent::PageFailed, "Page result: BUSY (not delivered)"));
        QVERIFY(Sent(notifier, LineEvent::PortLost, "Lost COM1 (/dev/ttyS0): the port went away"));
        QVERIFY(Sent(notifier, LineEvent::PortBack, "COM1 (/dev/<tty> & co) is open again"));

        const QList<Received> all = ServerReceived().mid(before);
        QStringList got;
        for (const Received& r : all)
            got << r.summary + " | " + r.body + (r.critical ? " | critical" : "");
        QCOMPARE(got, (QStringList{
                          "Page sent | Page sent: [-] [12:34]",
                          "Page not delivered | Page result: BUSY (not delivered) | critical",
                          "Port open again | COM1 (/dev/&lt;tty&gt; &amp; co) is open again",
                      }));
    }

    // The window program with both keys on the simulated modem: a call with
    // caller ID reaches the server and the tray shows the countdown; the
    // tray menu's Exit reaches the monitor, Show the monitor
    // and History go through the main window's commands.
    void theProgramAnnouncesACallAndFollowsItInTheTray() {
        if (BareDesktop())
            QSKIP("needs the notification server and the tray");
        const qsizetype before = ServerReceived().size();
        CModemSimulator sim;
        QVERIFY(Configure(sim, {{"Notify", "1"}, {"TrayIcon", "1"}}));
        QVERIFY(CTrayIcon::Available());
        sim.SetCallerId("5551234", "ALICE");
        QObject context;
        bool callerIdOn = false;
        WatchForCallerIdOn(sim, context, callerIdOn);

        // The countdown's figure: how far it has gone depends on the machine.
        const QRegularExpression countdown(QStringLiteral("^Till Dialing \\d+"));
        CTarvoxApp app;
        QString tipWhileCounting, tipWhileWatching, noticesSeen;
        LinePhase phaseWhileCounting = LinePhase::Idle;
        QStringList menuItems;
        bool menuDisabledWithoutMonitor = false;
        int monitors = 0;
        ModalWatcher watcher([&](QWidget* w) {
            auto* monitor = qobject_cast<CWatchDlg*>(w);
            if (!monitor) {
                ModalWatcher::Close(w);
                return;
            }
            CTrayIcon* tray = app.Tray();
            if (!tray) {
                monitor->Exit();
                return;
            }
            if (++monitors == 2) {
                // Opened again from the tray; its Exit ends it.
                QTRY_VERIFY(tray->Watching());
                TrayAction(*tray, "trayExit")->trigger();
                return;
            }
            QTRY_VERIFY(tray->ToolTip() == "Waiting for calls");
            tipWhileWatching = tray->Icon()->toolTip();
            QTRY_VERIFY(callerIdOn);
            sim.Ring(1);
            QTRY_VERIFY(tray->Phase() == LinePhase::Counting);
            QTRY_VERIFY(Notices(monitor).contains("Call from"));
            phaseWhileCounting = tray->Phase();
            QTRY_VERIFY(countdown.match(tray->ToolTip()).hasMatch());
            tipWhileCounting = tray->ToolTip();
            for (QAction* a : tray->Menu()->actions())
                if (!a->isSeparator())
                    menuItems << a->text();
            // What a user sees: the notification, then the tray's menu.
            QTest::qWait(500);
            const QRect top(0, 0, QGuiApplication::primaryScreen()->size().width(),
                            monitor->frameGeometry().bottom() + 10);
            Grab("notification.png", top);
            const QRect icon = tray->Icon()->geometry();
            // Above and left of the icon, so that the picture shows both.
            const QSize menuSize = tray->Menu()->sizeHint();
            tray->Menu()->popup(icon.topLeft() - QPoint(menuSize.width(), menuSize.height()));
            QTRY_VERIFY(tray->Menu()->isVisible());
            QTest::qWait(300);
            const QRect menu = tray->Menu()->geometry().united(icon).adjusted(-20, -20, 0, 0);
            Grab("tray-menu.png", menu);
            tray->Menu()->hide();
            noticesSeen = Notices(monitor);
            TrayAction(*tray, "trayExit")->trigger();
        });
        QVERIFY(app.InitInstance());
        QCOMPARE(watcher.Seen(), QStringList{"CWatchDlg"});

        const QList<Received> all = ServerReceived().mid(before);
        QVERIFY(!all.isEmpty());
        QCOMPARE(all.constFirst().body, QStringLiteral("Call from 5551234 (ALICE)"));
        QCOMPARE(phaseWhileCounting, LinePhase::Counting);
        QVERIFY2(countdown.match(tipWhileCounting).hasMatch(), qPrintable(tipWhileCounting));
        QVERIFY(tipWhileWatching.contains("Waiting for calls"));
        QCOMPARE(menuItems, (QStringList{"Show the monitor", "Test Dial", "History", "Exit"}));
        QVERIFY(!noticesSeen.contains("No desktop notifications"));
        QVERIFY(!noticesSeen.contains("No system tray"));

        // The monitor has gone: the icon says so and greys out.
        CTrayIcon* tray = app.Tray();
        QVERIFY(app.GetMainWnd()->isVisible());
        QCOMPARE(tray->ToolTip(), QStringLiteral("Lumido: the monitor is closed"));
        menuDisabledWithoutMonitor = !TrayAction(*tray, "trayTestDial")->isEnabled() &&
                                     !TrayAction(*tray, "trayExit")->isEnabled();
        QVERIFY(menuDisabledWithoutMonitor);

        TrayAction(*tray, "trayHistory")->trigger();
        QTRY_VERIFY(app.GetMainWnd()->findChild<CHistoryWnd*>() != nullptr);
        app.GetMainWnd()->findChild<CHistoryWnd*>()->close();

        // Show the monitor is Go: a fresh monitor opens.
        TrayAction(*tray, "trayShowMonitor")->trigger();
        QCOMPARE(watcher.Seen(), (QStringList{"CWatchDlg", "CWatchDlg"}));
        QCOMPARE(monitors, 2);
        sim.Stop();
    }

    // The phases look different from each other and from no monitor.
    void eachPhaseHasItsOwnLook() {
        const QList<std::pair<LinePhase, bool>> looks{{LinePhase::Idle, true},
                                                      {LinePhase::Counting, true},
                                                      {LinePhase::Dialling, true},
                                                      {LinePhase::Fault, true},
                                                      {LinePhase::Idle, false}};
        QList<QImage> images;
        for (const auto& [phase, watching] : looks)
            images << CTrayIcon::PhaseIcon(phase, watching).pixmap(64, 64).toImage();
        for (int i = 0; i < images.size(); ++i)
            for (int j = i + 1; j < images.size(); ++j)
                QVERIFY2(images[i] != images[j], qPrintable(QString("%1 and %2").arg(i).arg(j)));
    }

    // Without a server and without a tray: each is said once in the
    // monitor, the line is watched as without the keys.
    void withoutServerOrTrayItIsSaidOnce() {
        if (!BareDesktop())
            QSKIP("needs a desktop without the notification server and the tray");
        CModemSimulator sim;
        QVERIFY(Configure(sim, {{"Notify", "1"}, {"TrayIcon", "1"}}));
        QVERIFY(!CTrayIcon::Available());
        sim.SetCallerId("5551234", "ALICE");
        QObject context;
        bool callerIdOn = false;
        WatchForCallerIdOn(sim, context, callerIdOn);

        CTarvoxApp app;
        QString notices;
        bool trayMade = true;
        ModalWatcher watcher([&](QWidget* w) {
            auto* monitor = qobject_cast<CWatchDlg*>(w);
            if (!monitor) {
                ModalWatcher::Close(w);
                return;
            }
            trayMade = app.Tray() != nullptr;
            QSignalSpy answered(app.Notifier(), &CDesktopNotifier::answered);
            QTRY_VERIFY(Notices(monitor).contains("No desktop notifications"));
            QTRY_VERIFY(callerIdOn);
            sim.Ring(1);
            // The call's notification is tried, and fails, too.
            QTRY_VERIFY(Notices(monitor).contains("Call from 5551234 (ALICE)"));
            QTRY_VERIFY(!answered.isEmpty() && !answered.constLast().constFirst().toBool());
            notices = Notices(monitor);
            monitor->Exit();
        });
        QVERIFY(app.InitInstance());
        QVERIFY(!trayMade);
        QCOMPARE(notices.count("No desktop notifications"), 1);
        QCOMPARE(notices.count("No system tray on this desktop"), 1);
        sim.Stop();
    }
};

QTEST_MAIN(DesktopExtrasTest)
#include "DesktopExtrasTest.moc"
