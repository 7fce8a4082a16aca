// Notify=1 and TrayIcon=1 of the window program, on a virtual display with a
// real notification server (dunst) and a real system tray (trayer): what the
// server received is read back from it, the tray icon's look, tooltip and
// menu from the icon. Run without them, the program says so once and goes on.

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>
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
    // The pager's number is the record's own key; the rest are ours.
    for (const auto& [key, value] : lumido)
        ok = ok && store.WriteString(key == "Number" ? "TARVOX" : "Lumido", key, value);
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

// The "stop watching?" question a monitor asks while a call is handled:
// answered yes.
bool AnswerYes(QWidget* w) {
    auto* question = qobject_cast<QMessageBox*>(w);
    if (!question || question->objectName() != QStringLiteral("stopWatchingQuestion"))
        return false;
    QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
    return true;
}

// The pointer as a user moves and clicks it: real input of the X server,
// which reaches a window only when no modal window blocks it.
void Xdo(const QStringList& args) {
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    QVERIFY(xdo.waitForFinished(30000));
    QCOMPARE(xdo.exitCode(), 0);
}
void PointAt(const QPoint& global) {
    Xdo({"mousemove", QString::number(global.x()), QString::number(global.y())});
}
void ClickAt(const QPoint& global, int button) {
    PointAt(global);
    Xdo({"click", QString::number(button)});
}

// The tooltip on screen, if one is.
QString ShownToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("qtooltip_label") && w->isVisible())
            if (auto* label = qobject_cast<QLabel*>(w))
                return label->text();
    return {};
}

// A notification service that answers only when told, as a slow one does.
class SlowServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    explicit SlowServer(QDBusConnection bus) : m_bus(std::move(bus)) {}
    struct Got {
        uint replaces = 0;
        QString body;
    };
    QList<Got> got;
    QList<QDBusMessage> held;

    // Answers the oldest call held with the next notification number.
    uint AnswerOne() {
        const QDBusMessage call = held.takeFirst();
        m_bus.send(call.createReply(QVariant::fromValue(m_next)));
        return m_next++;
    }

  public Q_SLOTS:
    uint Notify(const QString& /*app*/, uint replaces, const QString& /*icon*/,
                const QString& /*summary*/, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& /*hints*/, int /*timeout*/) {
        got.append({replaces, body});
        setDelayedReply(true);
        held.append(message());
        return 0;
    }

  private:
    QDBusConnection m_bus;
    uint m_next = 1;
};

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
    // and History go through the main window's commands. The caller's name
    // is anybody's text: its ESC, C1 and bidirectional controls reach the
    // server spelt out, and its markup as text.
    void theProgramAnnouncesACallAndFollowsItInTheTray() {
        if (BareDesktop())
            QSKIP("needs the notification server and the tray");
        const qsizetype before = ServerReceived().size();
        CModemSimulator sim;
        QVERIFY(Configure(sim, {{"Notify", "1"}, {"TrayIcon", "1"}}));
        QVERIFY(CTrayIcon::Available());
        sim.SetCallerId("5551234", "<b>ALICE</b>\x1b[2J\xc2\x9b\xe2\x80\xae");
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
            if (AnswerYes(w))
                return;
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
        // Exit in the countdown asked first.
        QCOMPARE(watcher.Seen(), (QStringList{"CWatchDlg", "QMessageBox"}));

        const QList<Received> all = ServerReceived().mid(before);
        QVERIFY(!all.isEmpty());
        QCOMPARE(
            all.constFirst().body,
            QStringLiteral("Call from 5551234 (&lt;b&gt;ALICE&lt;/b&gt;\\x1b[2J\\u009b\\u202e)"));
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
        QTRY_VERIFY(app.GetMainWnd()->History() != nullptr);
        app.GetMainWnd()->History()->close();

        // Show the monitor is Go: a fresh monitor opens.
        TrayAction(*tray, "trayShowMonitor")->trigger();
        QTRY_COMPARE(watcher.Seen(), (QStringList{"CWatchDlg", "QMessageBox", "CWatchDlg"}));
        QTRY_COMPARE(monitors, 2);
        QTRY_VERIFY(!tray->Watching());
        sim.Stop();
    }

    // The tray answers the pointer while the modal monitor is open: its
    // tooltip follows the line, a click on the icon brings the monitor up,
    // and the menu's Show the monitor, Test Dial (the page goes out on the
    // monitor's line), History and Exit each do their part.
    void theTrayWorksWhileTheMonitorIsOpen() {
        if (BareDesktop())
            QSKIP("needs the tray");
        CModemSimulator sim;
        QVERIFY(Configure(sim, {{"TrayIcon", "1"}, {"Number", "5550100"}}));
        QVERIFY(CTrayIcon::Available());

        CTarvoxApp app;
        QStringList tips, done;
        auto clickItem = [](CTrayIcon& tray, const char* name) {
            QMenu* menu = tray.Menu();
            QAction* item = TrayAction(tray, name);
            ClickAt(tray.Icon()->geometry().center(), 3);
            QTRY_VERIFY(menu->isVisible());
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            // The item is under the pointer (the menu has it highlighted)
            // before it is clicked.
            PointAt(menu->mapToGlobal(menu->actionGeometry(item).center()));
            QTRY_COMPARE(menu->activeAction(), item);
            Xdo({"click", "1"});
            QTRY_VERIFY(!menu->isVisible());
        };
        bool refused = false;
        ModalWatcher watcher([&](QWidget* w) {
            auto* monitor = qobject_cast<CWatchDlg*>(w);
            if (auto* question = qobject_cast<QMessageBox*>(w)) {
                QTest::mouseClick(question->button(QMessageBox::No), Qt::LeftButton);
                refused = true;
                return;
            }
            if (!monitor) {
                ModalWatcher::Close(w);
                return;
            }
            CTrayIcon* tray = app.Tray();
            QVERIFY(tray);
            QTRY_VERIFY(tray->Watching() && tray->ToolTip() == "Waiting for calls");
            const QPoint icon = tray->Icon()->geometry().center();
            // The tooltip, as the pointer rests on the icon.
            PointAt(icon + QPoint(0, 1));
            PointAt(icon);
            QTRY_VERIFY(ShownToolTip().contains("Waiting for calls"));
            tips << ShownToolTip();
            // A click on the icon brings a minimised monitor back.
            monitor->showMinimized();
            QTRY_VERIFY(monitor->isMinimized());
            ClickAt(icon, 1);
            QTRY_VERIFY(!monitor->isMinimized());
            done << "click";
            monitor->showMinimized();
            QTRY_VERIFY(monitor->isMinimized());
            clickItem(*tray, "trayShowMonitor");
            QTRY_VERIFY(!monitor->isMinimized());
            done << "Show the monitor";
            clickItem(*tray, "trayHistory");
            QTRY_VERIFY(app.GetMainWnd()->History() && app.GetMainWnd()->History()->isVisible());
            app.GetMainWnd()->History()->close();
            done << "History";
            clickItem(*tray, "trayTestDial");
            // The Test Dial's probe goes out on the monitor's line.
            auto probes = [&sim] {
                const std::vector<std::string> sent = sim.CommandTexts();
                return std::count(sent.begin(), sent.end(), "ATX4DT");
            };
            QTRY_COMPARE(probes(), 1);
            QTRY_VERIFY2(tray->Phase() == LinePhase::Dialling, qPrintable(tray->ToolTip()));
            done << "Test Dial";
            // Exit from the tray while the Test Dial is under way asks first;
            // no keeps it, and the monitor then closes as on a signal, once
            // its line has ended.
            clickItem(*tray, "trayExit");
            QTRY_VERIFY(refused);
            QVERIFY(monitor->isVisible());
            done << "asked";
            monitor->CloseRequest();
            QTRY_VERIFY(!monitor->isVisible());
        });
        QVERIFY(app.InitInstance());
        QCOMPARE(done, (QStringList{"click", "Show the monitor", "History", "Test Dial", "asked"}));
        QVERIFY2(watcher.Seen() == (QStringList{"CWatchDlg", "QMessageBox"}),
                 qPrintable(watcher.Seen().join(", ")));
        QCOMPARE(tips.size(), 1);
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

    // A service that answers slowly while calls come fast: only the newest
    // event of each call (and of the port) waits, for the few newest calls;
    // what follows a call it has shown still replaces that notification.
    void aSlowServerGetsTheNewestOfEachCall() {
        if (!BareDesktop())
            QSKIP("needs a desktop without a notification server, to be that server");
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                            QStringLiteral("slow-server"));
        SlowServer server(bus);
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                   QDBusConnection::ExportAllSlots));
        CDesktopNotifier notifier;
        QSignalSpy answered(&notifier, &CDesktopNotifier::answered);
        notifier.Notify(LineEvent::Call, "Call from 1");
        QTRY_COMPARE(server.held.size(), 1);
        constexpr int kCalls = 500;
        for (int i = 2; i <= kCalls; ++i) {
            notifier.Notify(LineEvent::Call, QStringLiteral("Call from %1").arg(i));
            notifier.Notify(LineEvent::PageSent, QStringLiteral("Page sent: %1").arg(i));
            if (i == kCalls / 2) {
                notifier.Notify(LineEvent::PortLost, "Lost COM1");
                notifier.Notify(LineEvent::PortBack, "COM1 is open again");
            }
            notifier.Notify(LineEvent::PageFailed, QStringLiteral("Page result: BUSY %1").arg(i));
            QVERIFY(notifier.Waiting() <= CDesktopNotifier::kMaxWaitingCalls + 1);
        }
        // The service answers, one call at a time, until nothing waits.
        auto drain = [&] {
            for (;;) {
                const bool more = notifier.Waiting() > 0;
                const qsizetype before = answered.size();
                server.AnswerOne();
                QTRY_COMPARE(answered.size(), before + 1);
                if (!more)
                    return;
                QTRY_COMPARE(server.held.size(), 1);
            }
        };
        drain();
        QStringList bodies;
        for (const SlowServer::Got& g : server.got)
            bodies << g.body + (g.replaces ? QStringLiteral(" (replaces)") : QString());
        QStringList expected{"Call from 1", "COM1 is open again"};
        for (int i = kCalls - int(CDesktopNotifier::kMaxWaitingCalls) + 1; i <= kCalls; ++i)
            expected << QStringLiteral("Page result: BUSY %1").arg(i);
        QCOMPARE(bodies, expected);

        // A call the service has shown: what follows it replaces it.
        server.got.clear();
        notifier.Notify(LineEvent::Call, "Call from 600");
        QTRY_COMPARE(server.held.size(), 1);
        notifier.Notify(LineEvent::PageSent, "Page sent: 600");
        notifier.Notify(LineEvent::PageFailed, "Page result: BUSY 600");
        const uint shown = server.AnswerOne();
        QTRY_COMPARE(server.held.size(), 1);
        drain();
        QCOMPARE(server.got.size(), 2);
        QCOMPARE(server.got.constLast().body, QStringLiteral("Page result: BUSY 600"));
        QCOMPARE(server.got.constLast().replaces, shown);
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("slow-server"));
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
            if (AnswerYes(w))
                return;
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
