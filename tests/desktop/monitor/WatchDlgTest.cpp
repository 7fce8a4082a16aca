// The monitor window on a simulated modem behind a real pseudo-terminal.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ModalWatcher.h"
#include "MonitorFixture.h"
#include "Patience.h"
#include "monitor/WatchDlg.h"
#include "res/Resource.h"
#include "settings/PinStore.h"
#include "setup/PinDlg.h"
#include "watch/CommandSocket.h"

namespace {

constexpr int kStatus = 103, kTillDial = 104, kWaiting = 105;

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Takes every descriptor the process may still open, for as long as it
// lives: the limit is lowered to a few above those in use, and the rest filled.
class OutOfDescriptors {
  public:
    OutOfDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 16;
        if (lowered.rlim_cur > m_saved.rlim_cur || ::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(fd);
        m_full = errno == EMFILE;
    }
    ~OutOfDescriptors() {
        for (const int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    OutOfDescriptors(const OutOfDescriptors&) = delete;
    OutOfDescriptors& operator=(const OutOfDescriptors&) = delete;
    bool Full() const { return m_full; }

  private:
    rlimit m_saved{};
    std::vector<int> m_taken;
    bool m_full = false;
};

void ClickExit(QWidget& dlg) {
    auto* exit = FindControl<QPushButton>(dlg, IDCANCEL);
    QVERIFY(exit);
    QCOMPARE(exit->text(), QStringLiteral("Exit"));
    QTest::mouseClick(exit, Qt::LeftButton);
}

}  // namespace

class WatchDlgTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void opensEmptyAndShowsWhatTheLineSendsOnARing() {
        MonitorFixture f;
        QVERIFY(f.Start());
        CWatchDlg dlg;
        dlg.show();

        QCOMPARE(dlg.windowTitle(), QStringLiteral("Lumido"));
        for (const int id : {kStatus, kTillDial, kWaiting}) {
            QCOMPARE(MonitorFixture::Field(dlg, id), QString());
            QVERIFY(!FindControl(dlg, id)->isEnabled());
        }
        QVERIFY(!FindControl(dlg, 107)->isVisible());
        QVERIFY(FindControl(dlg, IDCANCEL)->isVisible());
        QTRY_VERIFY(f.PortOpen());

        f.sim.Ring(1);
        QTRY_COMPARE(MonitorFixture::Field(dlg, kStatus),
                     QStringLiteral("Ringing Detected, Waiting to Dial"));
        QTRY_COMPARE(MonitorFixture::Field(dlg, kTillDial), QStringLiteral("298"));
        QTRY_COMPARE(MonitorFixture::Field(dlg, kTillDial), QStringLiteral("297"));
        QCOMPARE(MonitorFixture::Field(dlg, kWaiting), QString());
        // The full text is readable when the field is too narrow for it.
        QCOMPARE(FindControl<QLineEdit>(dlg, kStatus)->cursorPosition(), 0);
        ClickExit(dlg);
    }

    void showsTheCallerUnderTheFieldsAtTheRing() {
        MonitorFixture f;
        QVERIFY(f.Start());
        QVERIFY(CProfileStore(CProfileStore::DefaultPath())
                    .WriteString("Lumido", "InitString", "AT+VCID=1"));
        f.sim.SetCallerId("5551234", "ALICE");
        CWatchDlg dlg;
        dlg.show();
        QTRY_VERIFY(f.PortOpen());
        QTRY_COMPARE(f.sim.CommandTexts(), (std::vector<std::string>{"AT+VCID=1"}));

        f.sim.Ring(2);
        auto notice = [&dlg] { return dlg.findChild<QLabel*>(QStringLiteral("noticeLine")); };
        QTRY_VERIFY(notice() && MonitorFixture::Notice(dlg).endsWith(
                                    QStringLiteral(" Call from 5551234 (ALICE)")));
        QVERIFY(notice()->isVisible());
        // The three fields say what they always say.
        QCOMPARE(MonitorFixture::Field(dlg, kStatus),
                 QStringLiteral("Ringing Detected, Waiting to Dial"));
        QVERIFY(
            dlg.grab().save(QDir(QStringLiteral(LUMIDO_GRAB_DIR)).filePath("monitor-caller.png")));
        ClickExit(dlg);
    }

    // A caller's name is anybody's text: its controls are spelt out and
    // what looks like markup stays text, in the line and in its tooltip; a
    // UTF-8 device name shows as it is.
    void showsTheLinesTextsAsText() {
        MonitorFixture f;
        QVERIFY(f.Start());
        QVERIFY(CProfileStore(CProfileStore::DefaultPath())
                    .WriteString("Lumido", "InitString", "AT+VCID=1"));
        f.sim.SetCallerId("555\x1b[2J", "<b>Zo\xc3\xab</b>\xe2\x80\xae\xc2\x9b");
        {
            CWatchDlg dlg;
            // What goes on to the desktop's notifications.
            QSignalSpy events(&dlg, &CWatchDlg::lineEvent);
            dlg.show();
            QTRY_VERIFY(f.PortOpen());
            QTRY_COMPARE(f.sim.CommandTexts(), (std::vector<std::string>{"AT+VCID=1"}));
            f.sim.Ring(2);
            auto notice = [&dlg] { return dlg.findChild<QLabel*>(QStringLiteral("noticeLine")); };
            QTRY_VERIFY(notice());
            const QString shown =
                QString::fromUtf8("Call from 555\\x1b[2J (<b>Zo\xc3\xab</b>\\u202e\\u009b)");
            // The line and its tooltip show the whole text.
            QTRY_VERIFY2(notice()->toolTip().contains(shown.toHtmlEscaped()),
                         qPrintable(notice()->toolTip()));
            QVERIFY2(MonitorFixture::Notice(dlg).contains(
                         QStringLiteral(" Call from 555\\x1b[2J (<b>Zo")),
                     qPrintable(notice()->text()));
            QCOMPARE(notice()->textFormat(), Qt::PlainText);
            QTRY_VERIFY(!events.isEmpty());
            QCOMPARE(events[0][0].value<LineEvent>(), LineEvent::Call);
            QCOMPARE(events[0][1].toString(), shown);
            ClickExit(dlg);
        }
        const std::string device = "/nonexistent/modem-caf\xc3\xa9-\xc5\xbe";
        QVERIFY(CProfileStore(CProfileStore::DefaultPath()).WriteString("Ports", "COM1", device));
        CWatchDlg dlg;
        dlg.show();
        QTRY_COMPARE(MonitorFixture::Field(dlg, kStatus),
                     QString::fromStdString("Cannot open COM1 (" + device + "): no such device"));
        ClickExit(dlg);
    }

    // A notice wider than the window wraps onto a few lines under the
    // fields, the rest elided, so that no notice (a program's output line
    // of 4096 bytes) grows the window off the screen; the tooltip has every
    // recent notice whole, newest first.
    void aNoticeOfAnyLengthFitsAFewLines_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("elided");
        QTest::newRow("the settings' own") << QString() << false;
        QTest::newRow("4096 bytes of words") << QString("word ").repeated(819) + "w" << true;
        QTest::newRow("4096 bytes, no space") << QString(4096, QLatin1Char('x')) << true;
    }
    void aNoticeOfAnyLengthFitsAFewLines() {
        QFETCH(QString, extra);
        QFETCH(bool, elided);
        MonitorFixture f;
        QVERIFY(f.Start({{"Number", std::string(40, '5')}, {"Wait1", std::string(35, ',')}}));
        CWatchDlg dlg;
        dlg.show();
        const int before = dlg.height();
        auto notice = [&dlg] { return dlg.findChild<QLabel*>(QStringLiteral("noticeLine")); };
        const QString path = QString::fromStdString(CProfileStore::DefaultPath());
        const QString settings = QStringLiteral("Number in ") + path +
                                 QStringLiteral(" has 40 characters: only the first 31 are read");
        QTRY_VERIFY(notice() && notice()->toolTip().contains(settings.toHtmlEscaped()));
        const QString last = extra.isEmpty() ? settings : extra;
        if (!extra.isEmpty())
            dlg.ShowNotice(extra);
        QLabel* label = notice();
        QVERIFY(label->isVisible());
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        QVERIFY2(lines.size() > 1 && lines.size() <= 5, qPrintable(label->text()));
        for (const QString& line : lines)
            QVERIFY(label->fontMetrics().horizontalAdvance(line.trimmed()) <= label->width());
        QCOMPARE(label->text().endsWith(QChar(0x2026)), elided);
        // Read whole when it fits.
        if (!elided)
            QVERIFY(MonitorFixture::Notice(dlg).endsWith(last));
        QVERIFY(label->height() >= label->sizeHint().height());
        QVERIFY(label->geometry().bottom() < dlg.height());
        QVERIFY(dlg.height() > before);
        QVERIFY(dlg.height() <= before + 6 * label->fontMetrics().lineSpacing());
        const QString tip = label->toolTip();
        QVERIFY(tip.contains(last.toHtmlEscaped()));
        QVERIFY(tip.indexOf(QStringLiteral("only the first 31")) <
                tip.indexOf(QStringLiteral("Wait1 in")));
        if (!elided)
            QVERIFY(dlg.grab().save(
                QDir(QStringLiteral(LUMIDO_GRAB_DIR)).filePath("monitor-notice.png")));
        else if (extra.contains(' '))
            QVERIFY(dlg.grab().save(
                QDir(QStringLiteral(LUMIDO_GRAB_DIR)).filePath("monitor-long-notice.png")));
        ClickExit(dlg);
    }

    void exitSendsNothingWhileCloseResetsTheModem_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("Exit") << "Exit" << QStringList{};
        QTest::newRow("Escape") << "Escape" << QStringList{};
        QTest::newRow("Close") << "Close" << QStringList{"ATZ"};
    }
    void exitSendsNothingWhileCloseResetsTheModem() {
        QFETCH(QString, how);
        QFETCH(QStringList, sent);
        MonitorFixture f;
        QVERIFY(f.Start());
        CWatchDlg dlg;
        dlg.show();
        QTRY_VERIFY(f.PortOpen());

        if (how == "Exit") {
            ClickExit(dlg);
            QVERIFY(!dlg.isVisible());  // at once
        } else if (how == "Escape") {
            QTest::keyClick(&dlg, Qt::Key_Escape);
            QVERIFY(!dlg.isVisible());
        } else {
            dlg.close();
            // It stays until the modem has answered the reset.
            QVERIFY(dlg.isVisible());
            // The reset's reply is read within the modem's time limits.
            QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 20000);
        }
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // Once the port is released, nothing more can reach the modem.
        QTRY_VERIFY(!f.PortOpen());
        QStringList received;
        for (const std::string& line : f.sim.CommandTexts())
            received << QString::fromStdString(line);
        QCOMPARE(received, sent);
    }

    // A call being handled is never ended unasked: Escape is refused, Exit
    // and the close box ask first (no keeps watching, yes ends it as they
    // do when idle); the program's own close request is not asked.
    void aCallBeingHandledIsNotEndedUnasked_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("Escape while counting") << "Escape"
                                               << "" << false << QStringList{};
        QTest::newRow("Escape in a Test Dial") << "TestDialEscape"
                                               << "" << false << QStringList{};
        QTest::newRow("Exit, no") << "Exit"
                                  << "No" << false << QStringList{};
        QTest::newRow("Exit, yes") << "Exit"
                                   << "Yes" << true << QStringList{};
        QTest::newRow("close box, no") << "CloseBox"
                                       << "No" << false << QStringList{};
        QTest::newRow("close box, yes") << "CloseBox"
                                        << "Yes" << true << QStringList{"ATZ"};
        QTest::newRow("program's close") << "Close"
                                         << "" << true << QStringList{"ATZ"};
    }
    void aCallBeingHandledIsNotEndedUnasked() {
        QFETCH(QString, how);
        QFETCH(QString, answer);
        QFETCH(bool, ends);
        QFETCH(QStringList, sent);
        MonitorFixture f;
        // A pager number: without one a Test Dial is not dialled at all.
        QVERIFY(f.Start({{"Number", "5550100"}}));
        CWatchDlg dlg;
        dlg.show();
        QTRY_VERIFY(f.PortOpen());
        if (how == "TestDialEscape") {
            dlg.OnTestDial();
            // The probe has gone out: the step runs.
            QTRY_VERIFY(!f.sim.CommandTexts().empty());
        } else {
            f.sim.Ring(1);
            QTRY_COMPARE(MonitorFixture::Field(dlg, kTillDial), QStringLiteral("297"));
        }
        QVERIFY(dlg.CycleUnderWay());
        const std::size_t sentBefore = f.sim.CommandTexts().size();

        if (how == "Escape" || how == "TestDialEscape") {
            QTest::keyClick(&dlg, Qt::Key_Escape);
        } else if (how == "Exit") {
            ClickExit(dlg);
        } else if (how == "CloseBox") {
            dlg.close();
        } else {
            dlg.CloseRequest();
        }
        auto* question = dlg.findChild<QMessageBox*>(QStringLiteral("stopWatchingQuestion"));
        QCOMPARE(question != nullptr && question->isVisible(), !answer.isEmpty());
        if (question) {
            QVERIFY2(question->text().startsWith("A page is due in 29"),
                     qPrintable(question->text()));
            // Nothing has ended while the question waits, and the count goes on.
            QVERIFY(dlg.isVisible());
            QTRY_VERIFY(question->text().startsWith("A page is due in 295"));
            QTest::mouseClick(
                question->button(answer == "Yes" ? QMessageBox::Yes : QMessageBox::No),
                Qt::LeftButton);
        }
        if (!ends) {
            QTRY_VERIFY(dlg.findChild<QMessageBox*>() == nullptr);
            if (how == "Escape") {
                auto* notice = dlg.findChild<QLabel*>(QStringLiteral("noticeLine"));
                QVERIFY(notice && notice->toolTip().contains("Escape does not stop watching"));
            }
            // Still watching: the line answers and nothing went to the modem.
            const QString till = MonitorFixture::Field(dlg, kTillDial);
            QTRY_VERIFY(how == "TestDialEscape" || MonitorFixture::Field(dlg, kTillDial) != till);
            QVERIFY(dlg.isVisible());
            QVERIFY(dlg.CycleUnderWay());
            QVERIFY(f.PortOpen());
            if (how != "TestDialEscape")
                QCOMPARE(f.sim.CommandTexts().size(), sentBefore);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 20000);
        QTRY_VERIFY(!f.PortOpen());
        QStringList received;
        for (const std::string& line : f.sim.CommandTexts())
            received << QString::fromStdString(line);
        QCOMPARE(received, sent);
    }

    void answersWhileTheLineBlocksInAnExchange() {
        MonitorFixture f;
        QVERIFY(f.Start());
        // A modem that never answers holds the reset's read for seconds.
        f.sim.SetSilent(true);
        CWatchDlg dlg;
        dlg.show();
        QTRY_VERIFY(f.PortOpen());

        dlg.close();
        QTRY_COMPARE(f.sim.CommandTexts().size(), std::size_t{1});

        // The window's own event loop keeps running meanwhile: a timer of
        // the window's thread fires, the window moves and repaints.
        bool timerFiredWhileOpen = false;
        QTimer::singleShot(200, &dlg, [&] { timerFiredWhileOpen = dlg.isVisible(); });
        PaintCounter counter;
        dlg.installEventFilter(&counter);
        const QPoint moved = dlg.pos() + QPoint(40, 30);
        dlg.move(moved);
        dlg.update();
        QTRY_VERIFY(counter.paints > 0);
        QTRY_VERIFY(timerFiredWhileOpen);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.pos(), moved);

        // It ends once the line has given up waiting and closed the port.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 20000);
        QVERIFY(!f.PortOpen());
        QCOMPARE(f.sim.CommandTexts(), std::vector<std::string>{"ATZ"});
    }

    void pinPromptComesBeforeThePortOpensOnEveryOpening() {
        MonitorFixture f;
        QVERIFY(f.Start({{"CreditCardNumber", "5551234"}}));
        for (const QString& answer : {QStringLiteral("4321"), QString()}) {
            bool portOpenDuringPrompt = true;
            QString promptTitle;
            ModalWatcher watcher([&](QWidget* w) {
                portOpenDuringPrompt = f.PortOpen();
                promptTitle = w->windowTitle();
                if (answer.isEmpty()) {
                    QTest::keyClick(w, Qt::Key_Escape);
                    return;
                }
                auto* edit = FindControl<QLineEdit>(*w, 103);
                QVERIFY(edit);
                QCOMPARE(edit->echoMode(), QLineEdit::Password);
                QTest::keyClicks(edit, answer);
                QTest::mouseClick(FindControl<QPushButton>(*w, IDOK), Qt::LeftButton);
            });
            // Every opening is a fresh monitor: the settings are read again
            // and the PIN typed last time is not kept.
            CWatchDlg dlg;
            dlg.show();
            QTRY_COMPARE(watcher.Seen(), QStringList{"CPinDlg"});
            QCOMPARE(promptTitle, QStringLiteral("PIN"));
            QVERIFY(!portOpenDuringPrompt);
            QTRY_VERIFY(f.PortOpen());
            ClickExit(dlg);
            QTRY_VERIFY(!f.PortOpen());
        }
    }

    void noPromptWithoutACardNumberOrWithAStoredPin_data() {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("storedPin");
        QTest::newRow("no card number") << ""
                                        << "";
        QTest::newRow("PIN in the keyring") << "5551234"
                                            << "9876";
    }
    void noPromptWithoutACardNumberOrWithAStoredPin() {
        QFETCH(QString, card);
        QFETCH(QString, storedPin);
        MonitorFixture f;
        std::map<std::string, std::string> settings;
        if (!card.isEmpty())
            settings["CreditCardNumber"] = card.toStdString();
        QVERIFY(f.Start(settings));
        QVERIFY(DefaultPinStore().Store(storedPin.toStdString()));
        ModalWatcher watcher;
        {
            CWatchDlg dlg;
            dlg.show();
            QTRY_VERIFY(f.PortOpen());
            ClickExit(dlg);
        }
        QVERIFY(DefaultPinStore().Store(""));
        QCOMPARE(watcher.Seen(), QStringList{});
    }

    void simulatedModemRingsByItself() {
        // Default settings: the simulator stands in for whatever port they name.
        std::filesystem::remove(CProfileStore::DefaultPath());
        WatchDlgOptions options;
        options.simulate = true;
        CWatchDlg dlg(options);
        dlg.show();
        QTRY_COMPARE_WITH_TIMEOUT(MonitorFixture::Field(dlg, kStatus),
                                  QStringLiteral("Ringing Detected, Waiting to Dial"), 15000);
        QTRY_COMPARE(MonitorFixture::Field(dlg, kTillDial), QStringLiteral("298"));
        ClickExit(dlg);
    }

    // The window program's own failures are said where its user looks, not
    // only on a standard error that nobody reads on a desktop.
    void aSimulatedModemThatCannotStartIsSaidInTheWindow() {
        std::filesystem::remove(CProfileStore::DefaultPath());
        WatchDlgOptions options;
        options.simulate = true;
        std::unique_ptr<CWatchDlg> dlg;
        {
            // The window's own needs first, so that only the modem's
            // pseudo-terminal meets a process out of descriptors.
            CWatchDlg warmUp(options);
            OutOfDescriptors full;
            QVERIFY(full.Full());
            dlg = std::make_unique<CWatchDlg>(options);
        }
        dlg->show();
        auto notice = [&dlg] { return dlg->findChild<QLabel*>(QStringLiteral("noticeLine")); };
        QTRY_VERIFY(notice());
        QVERIFY2(MonitorFixture::Notice(*dlg).endsWith(
                     QStringLiteral(" Cannot start the simulated modem: posix_openpt: Too many "
                                    "open files")),
                 qPrintable(notice()->text()));
        QVERIFY(notice()->isVisible());
        QTRY_VERIFY(
            MonitorFixture::Field(*dlg, kStatus).startsWith(QStringLiteral("Cannot open ")));
        ClickExit(*dlg);
    }

    void aCommandSocketInUseIsSaidInTheWindow() {
        MonitorFixture f;
        QVERIFY(f.Start());
        // Another monitor already listens where this one would.
        CCommandServer other;
        const std::string path = monitor_command::DefaultSocketPath();
        const base::Result<void> listening = other.Listen(path);
        QVERIFY2(listening, listening ? "" : listening.Detail().c_str());
        CWatchDlg dlg;
        dlg.show();
        auto notice = [&dlg] { return dlg.findChild<QLabel*>(QStringLiteral("noticeLine")); };
        QTRY_VERIFY(notice());
        QCOMPARE(MonitorFixture::Notice(dlg).section(QLatin1Char(' '), 1),
                 QString::fromStdString("No Test Dial from outside: Another monitor is already "
                                        "running (" +
                                        path + ")"));
        QVERIFY(notice()->isVisible());
        // Said once, though the socket is tried again at each change of the port.
        QTRY_VERIFY(f.PortOpen());
        f.sim.HangUpLine();
        QTRY_VERIFY(MonitorFixture::Field(dlg, kStatus).startsWith(QStringLiteral("Lost ")));
        QCOMPARE(notice()->toolTip().count(QStringLiteral("No Test Dial")), 1);
        ClickExit(dlg);
    }
};

QTEST_MAIN(WatchDlgTest)
#include "WatchDlgTest.moc"
