// Test Dial sent to the open monitor through its command socket, on a
// simulated modem behind a pseudo-terminal. The dial-tone probe alone takes
// 15 real seconds, so this runs on its own.

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "ModalWatcher.h"
#include "MonitorFixture.h"
#include "Patience.h"
#include "monitor/WatchDlg.h"
#include "res/Resource.h"
#include "watch/CommandSocket.h"
#include "watch/History.h"

namespace {

// Sends a command as `lumido --send-command` does, from another thread, while
// this thread's event loop serves the monitor: "accepted", or why not.
QString Send(int command) {
    auto result = std::async(std::launch::async, [command] {
        return monitor_command::Send(command, monitor_command::DefaultSocketPath(), 5000);
    });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(20);
    const base::Result<void> sent = result.get();
    return sent ? QStringLiteral("accepted") : QString::fromStdString(sent.Detail());
}

}  // namespace

class WatchDialTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void testDialFromOutsideSendsTheMessageWithThePinTypedAtOpening() {
        MonitorFixture f;
        QVERIFY(f.Start({{"AccessNumber", "18005551212"},
                         {"CreditCardNumber", "5551234"},
                         {"Number", "5550100"}}));
        ModalWatcher watcher([](QWidget* w) {
            QTest::keyClicks(FindControl(*w, 103), QStringLiteral("4321"));
            QTest::mouseClick(FindControl<QPushButton>(*w, IDOK), Qt::LeftButton);
        });
        CWatchDlg dlg;
        dlg.show();
        QTRY_COMPARE(watcher.Seen(), QStringList{"CPinDlg"});
        QTRY_VERIFY(f.PortOpen());

        // The command that does nothing is taken as well.
        QTRY_COMPARE(Send(monitor_command::kNothing), QStringLiteral("accepted"));
        QCOMPARE(Send(monitor_command::kTestDial), QStringLiteral("accepted"));

        // The probe dials no number; the page follows it.
        QTRY_COMPARE_WITH_TIMEOUT(f.sim.DialStrings().size(), std::size_t{2}, 120000);
        const std::vector<std::string> sent = f.sim.CommandTexts();
        // Command 101 sent nothing: the probe is the first command of all.
        QVERIFY(!sent.empty());
        QCOMPARE(sent.front(), std::string("ATX4DT"));
        QCOMPARE(QString::fromStdString(sent.back()), QStringLiteral("ATM1DT") + "18005551212" +
                                                          "5551234" + "4321" + "5550100" + ",,,,," +
                                                          "1234#");
        // Test Dial shows nothing of its own.
        QCOMPARE(MonitorFixture::Field(dlg, 103), QString());

        // In the wait after the page: Exit asks first.
        MonitorFixture::ExitAnswering(dlg);
        QVERIFY(!dlg.isVisible());
        // The socket goes with the monitor.
        QVERIFY(
            Send(monitor_command::kTestDial).startsWith(QStringLiteral("No monitor is running")));
    }

    // Exit and the close box while the line is kept after a Test Dial's page
    // (thirty pauses keep it for over a minute): the dial's result is kept,
    // cut off by the close, as the headless monitor's stop keeps it.
    void theCloseKeepsTheResultOfTheDialOnTheLine() {
        for (const bool closeBox : {false, true}) {
            const std::string history = history::DefaultPath();
            std::filesystem::remove(history);
            MonitorFixture f;
            QVERIFY(f.Start({{"Number", "5550100"}, {"Wait3", std::string(30, ',')}}));
            CWatchDlg dlg;
            dlg.show();
            QTRY_VERIFY(f.PortOpen());
            QCOMPARE(Send(monitor_command::kTestDial), QStringLiteral("accepted"));
            QTRY_COMPARE_WITH_TIMEOUT(f.sim.DialStrings().size(), std::size_t{2}, 120000);
            // Both ask first while the line is kept, and are told yes.
            if (closeBox) {
                dlg.close();
                if (auto* question =
                        dlg.findChild<QMessageBox*>(QStringLiteral("stopWatchingQuestion")))
                    QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
            } else {
                MonitorFixture::ExitAnswering(dlg);
            }
            auto read = [&] {
                std::ifstream in(history);
                return std::string(std::istreambuf_iterator<char>(in), {});
            };
            QTRY_VERIFY(read().find("\tresult\t") != std::string::npos);
            const std::string text = read();
            QVERIFY2(text.find("\tlost=cut off by the close\t") != std::string::npos, text.c_str());
            QVERIFY2(text.find("\tclosed=yes\n") != std::string::npos, text.c_str());
            QTRY_VERIFY(!dlg.isVisible());
        }
    }

    // On the built-in simulated modem, what its pager received is shown in
    // the window, where the notices go.
    void theSimulatedPagerShowsInTheWindow() {
        std::filesystem::remove(CProfileStore::DefaultPath());
        WatchDlgOptions options;
        options.simulate = true;
        CWatchDlg dlg(options);
        dlg.show();
        QTRY_COMPARE_WITH_TIMEOUT(MonitorFixture::Field(dlg, 103),
                                  QStringLiteral("Ringing Detected, Waiting to Dial"), 15000);
        QCOMPARE(Send(monitor_command::kTestDial), QStringLiteral("accepted"));
        auto notice = [&dlg] { return dlg.findChild<QLabel*>(QStringLiteral("noticeLine")); };
        QTRY_VERIFY_WITH_TIMEOUT(notice() && MonitorFixture::Notice(dlg).endsWith(
                                                 QStringLiteral("Simulated pager received: 1234")),
                                 120000);
        MonitorFixture::ExitAnswering(dlg);
    }
};

QTEST_MAIN(WatchDialTest)
#include "WatchDialTest.moc"
