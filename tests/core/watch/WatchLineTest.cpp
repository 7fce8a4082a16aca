// The line on its own thread over a real serial port: the simulated modem on
// a pseudo-terminal. Most cases run with the clock sped up ten times, so
// every time given here is in sped-up milliseconds (the others take their
// patience on the real clock).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <vector>

#include "StoppedKeyring.h"
#include "UserSettings.h"
#include "modem/PtyFlood.h"
#include "modem/SerialCommControl.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"
#include "watch/LineRecorder.h"
#include "watch/WatchLine.h"

namespace {

constexpr int kPatienceMs = 200000;

struct Texts {
    std::string status, tillDial, waiting;
};

// Everything the line tells its owner.
class LineRecorder {
  public:
    explicit LineRecorder(CWatchLine& line) {
        QObject::connect(&line, &CWatchLine::textsChanged,
                         [this](const QString& s, const QString& t, const QString& w) {
                             texts.push_back({s.toStdString(), t.toStdString(), w.toStdString()});
                         });
        QObject::connect(&line, &CWatchLine::portChanged, [this](bool open, const QString& d) {
            ports.push_back((open ? "open: " : "closed: ") + d.toStdString());
        });
        QObject::connect(&line, &CWatchLine::pinRequested, [this] { ++pinRequests; });
        QObject::connect(&line, &CWatchLine::exchangeLogged,
                         [this](const QString& l) { exchanges.push_back(l.toStdString()); });
        QObject::connect(&line, &CWatchLine::closed, [this] { closed = true; });
        QObject::connect(&line, &CWatchLine::noticed, [this](const QString& text) {
            notices.push_back(text.toStdString());
            tillDialAtNotice.push_back(texts.empty() ? "" : texts.back().tillDial);
        });
    }

    // The command lines logged as sent, in order.
    std::vector<std::string> Sent() const {
        std::vector<std::string> sent;
        for (const std::string& exchange : exchanges) {
            if (exchange.rfind(">> ", 0) == 0)
                sent.push_back(exchange.substr(3));
        }
        return sent;
    }
    bool SentOneStarting(const std::string& prefix) const {
        const std::vector<std::string> sent = Sent();
        return std::any_of(sent.begin(), sent.end(),
                           [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }

    std::string Status() const { return texts.empty() ? "(none)" : texts.back().status; }
    // The dial countdown shown last; -1 while none is shown.
    int TillDial() const {
        const std::string t = texts.empty() ? "" : texts.back().tillDial;
        return t.empty() ? -1 : std::stoi(t);
    }
    bool SawStatus(const std::string& status) const {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const Texts& t) { return t.status == status; });
    }

    std::vector<Texts> texts;
    std::vector<std::string> ports;
    std::vector<std::string> exchanges;
    std::vector<std::string> notices;
    std::vector<std::string> tillDialAtNotice;  // what the countdown showed then
    int pinRequests = 0;
    bool closed = false;
};

class WatchLineTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_modem.Start(&error)) << error;
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(testing::TempDir()) /
                ("watch_line_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::create_directories(m_dir);
        // A pager number, as any test that writes none of its own wants: with
        // none, nothing is dialled.
        WriteSettings("[Tarvox]\nNumber=5550100\n");
    }
    void TearDown() override {
        m_modem.Stop();
        std::filesystem::remove_all(m_dir);
    }

    // The user's settings, where a line without arguments reads them.

    std::vector<std::string> ModemHeard() const { return m_modem.CommandTexts(); }

    // Starts the line, and once its port is open `testDials` Test Dials;
    // returns while the first one's probe waits its 15 seconds.
    static void StartIntoAProbe(CWatchLine& line, const LineRecorder& seen, int testDials = 1) {
        line.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
        for (int i = 0; i < testDials; ++i)
            line.testDial();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SentOneStarting("ATX4DT"); }, kPatienceMs));
    }

    // The simulator's port, every exchange logged.
    WatchLineOptions Logged() const {
        WatchLineOptions options;
        options.devicePath = m_modem.SlavePath();
        options.logExchanges = true;
        return options;
    }

    CModemSimulator m_modem;
    std::filesystem::path m_dir;
};

TEST_F(WatchLineTest, ARingOnTheConfiguredPortAndTheCloseRequest) {
    WriteSettings("[Tarvox]\nNumber=5550100\nCommPort=2\n[Ports]\nCOM2=" + m_modem.SlavePath() +
                  "\n");
    CWatchLine line;
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    EXPECT_EQ(seen.ports[0], "open: COM2 (" + m_modem.SlavePath() + ") is open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.texts.empty(); }, kPatienceMs));
    EXPECT_EQ(seen.Status(), "") << "right after opening every field is empty";

    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.texts.back().tillDial == "297"; }, kPatienceMs));
    EXPECT_TRUE(seen.SawStatus("Ringing Detected, Waiting to Dial"));
    EXPECT_EQ(seen.texts.back().status, "Ringing Detected, Waiting to Dial");
    EXPECT_EQ(seen.pinRequests, 0);
    EXPECT_TRUE(ModemHeard().empty());

    line.closeRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(ModemHeard(), std::vector<std::string>{"ATZ"});
    EXPECT_FALSE(line.Running());
}

// A port that never stops talking, while the line watches: the flood counts
// as a ring, the countdown goes on tick by tick, and the input thrown away
// is said once for the whole flood, not per read.
TEST_F(WatchLineTest, AFloodIsSaidOnceAndTheCountdownGoesOn) {
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));

    CPtyFlood flood(m_modem.SlavePath());
    ASSERT_TRUE(flood.Ok());
    flood.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.TillDial() != -1 && seen.TillDial() <= 280; },
                                kPatienceMs))
        << seen.Status();
    flood.Stop();
    EXPECT_EQ(seen.texts.back().status, "Ringing Detected, Waiting to Dial");
    const auto discarded = std::count_if(seen.notices.begin(), seen.notices.end(), [](auto& n) {
        return n.rfind("Discarding unexpected input from COM1 (", 0) == 0;
    });
    EXPECT_EQ(discarded, 1) << testing::PrintToString(seen.notices);
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
}

TEST_F(WatchLineTest, AnUnreadableSettingsFileIsSaidOncePerOpening) {
    using namespace std::string_literals;
    const std::filesystem::path ini = CProfileStore::DefaultPath();
    std::filesystem::create_directories(ini.parent_path());
    // A file that cannot be read, one whose number a NUL byte cuts short, and
    // one whose value reads otherwise than written. The defaults have no
    // pager number, which each opening says too.
    const struct {
        std::function<void()> make;
        std::vector<std::string> said;
    } cases[] = {
        {[&] { std::filesystem::create_symlink(ini.filename(), ini); },  // a loop
         {"Cannot read " + ini.string() + ": Too many levels of symbolic links; using the defaults",
          CLineRecorder::kNoPagerOpening}},
        {[&] { std::ofstream(ini) << "[Tarvox]\nNumber=55\0 50199\n"s; },
         {"The value of Number in " + ini.string() +
          " holds a NUL byte: it is read only up to it"}},
        // One of our own numbers out of its range.
        {[&] {
             std::ofstream(ini) << "[Tarvox]\nNumber=5550100\n[Lumido]\nOnEventTimeout=40000\n";
         },
         {"OnEventTimeout=40000 in [Lumido] of " + ini.string() +
          " is more than 3600: it reads as 3600"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        std::filesystem::remove(ini);
        c.make();
        const std::string link = (m_dir / ("modem" + std::to_string(++round))).string();
        WatchLineOptions options;
        options.devicePath = link;
        options.retryMs = 2000;
        CWatchLine line(options);
        LineRecorder seen(line);
        std::vector<std::string> notices;
        QObject::connect(&line, &CWatchLine::noticed,
                         [&](const QString& text) { notices.push_back(text.toStdString()); });
        line.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.empty(); }, kPatienceMs));
        EXPECT_EQ(notices[0], c.said.front());

        // The port turns up at a retry; the retries said nothing more.
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Status().rfind("Cannot open", 0) == 0; },
                                    kPatienceMs));
        std::filesystem::create_symlink(m_modem.SlavePath(), link);
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Status() == ""; }, kPatienceMs))
            << seen.Status();
        EXPECT_EQ(notices, c.said);
        line.exit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    }
    std::filesystem::remove(ini);
}

// The request comes while the probe of the dial step waits its 15 seconds:
// the step ends there, and of everything it had still to send only the
// close request's reset goes out.
TEST_F(WatchLineTest, ACloseRequestDuringTheDialStepSendsOnlyTheReset) {
    WriteSettings("[Tarvox]\nNumber=5550100\n");
    CWatchLine line(Logged());
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    m_modem.Ring(1);
    // The countdown of 299 ticks first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SentOneStarting("ATX4DT"); }, 2 * kPatienceMs));
    line.closeRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(seen.Sent(), (std::vector<std::string>{"ATX4DT\\r", "ATZ\\r"}));
    // The modem is still listening for the dial tone, so the "A" may end
    // that and leave the rest of the reset as no command.
    const std::vector<std::string> heard = ModemHeard();
    ASSERT_EQ(heard.size(), 2u) << testing::PrintToString(heard);
    EXPECT_TRUE(heard[1] == "ATZ" || heard[1] == "TZ") << heard[1];
    EXPECT_TRUE(m_modem.Pages().empty());
}

// Test Dials queued behind a running one are dropped by the close request,
// each with a notice, and the running one says that it was not sent; none of
// them pages.
TEST_F(WatchLineTest, TestDialsQueuedBehindACloseRequestAreDropped) {
    CWatchLine line(Logged());
    LineRecorder seen(line);
    ASSERT_NO_FATAL_FAILURE(StartIntoAProbe(line, seen, 3));
    line.closeRequest();
    line.testDial();  // after the request: never taken
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(seen.Sent(), (std::vector<std::string>{"ATX4DT\\r", "ATZ\\r"}));
    EXPECT_TRUE(m_modem.Pages().empty());
    // The probe had begun; nothing of the step is said to come after it.
    EXPECT_EQ(seen.notices,
              (std::vector<std::string>{"Probing the line for a dial tone...",
                                        "Test Dial not sent: the monitor was closing",
                                        "Test Dial dropped: the monitor is closing",
                                        "Test Dial dropped: the monitor is closing"}));
}

// The port goes away while the probe waits: nothing more of the step is sent,
// and the loss is reported before the step would have gone on to its
// queries and its dial.
TEST_F(WatchLineTest, APortLostDuringAStepEndsItAndIsReportedAtOnce) {
    const std::string link = (m_dir / "modem").string();
    std::filesystem::create_symlink(m_modem.SlavePath(), link);
    WatchLineOptions options = Logged();
    options.devicePath = link;
    options.retryMs = 2000;
    CWatchLine line(options);
    LineRecorder seen(line);
    ASSERT_NO_FATAL_FAILURE(StartIntoAProbe(line, seen));
    m_modem.HangUpLine();
    const std::string lost = "Lost COM1 (" + link + "): the port went away";
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Status() == lost; }, kPatienceMs))
        << seen.Status();
    EXPECT_EQ(seen.Sent(), std::vector<std::string>{"ATX4DT\\r"});
    ASSERT_GE(seen.ports.size(), 2u);
    EXPECT_EQ(seen.ports[1].rfind("closed: ", 0), 0u) << seen.ports[1];

    // The cycle goes on: another modem behind the name is opened by the retry.
    CModemSimulator second;
    ASSERT_TRUE(second.Start());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return seen.ports.back().rfind("open: ", 0) == 0; }, kPatienceMs));
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(seen.Sent(), std::vector<std::string>{"ATX4DT\\r"});
    second.Stop();
}

// Exit during a step ends it there too, and sends nothing of its own.
TEST_F(WatchLineTest, ExitSendsNothingAndReleasesThePort) {
    CWatchLine line(Logged());
    LineRecorder seen(line);
    ASSERT_NO_FATAL_FAILURE(StartIntoAProbe(line, seen));
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(seen.Sent(), std::vector<std::string>{"ATX4DT\\r"});
    EXPECT_EQ(ModemHeard(), std::vector<std::string>{"ATX4DT"});

    // Nobody holds the port any more.
    CSerialCommControl again([&](int32_t) { return m_modem.SlavePath(); });
    again.SetPortOpen(true);
    EXPECT_TRUE(again.PortOpen()) << again.FaultText();
}

// A keyring that could not be read at the opening is asked again before a
// Test Dial, and has not answered when the close request comes: the question
// ends at once (here it would never end by itself), the Test Dial sends
// nothing, and the reset goes out.
TEST_F(WatchLineTest, ACloseRequestEndsTheKeyringsSecondQuestionAtOnce) {
    // Answers "unavailable" at the opening; the second question waits until
    // it is told to stop, or until the test lets it go.
    struct CStalledStore : CPinStore {
        PinAnswer Load() override { return PinAnswer::Unavailable("stalled"); }
        PinAnswer LoadWithin(std::chrono::milliseconds, const std::stop_token& stop) override {
            std::unique_lock lock(mutex);
            asked = true;
            changed.notify_all();
            changed.wait(lock, stop, [&] { return released; });
            stopped = stop.stop_requested();
            return PinAnswer::Unavailable("stalled");
        }
        PinStoreResult Store(const std::string&) override { return {}; }
        void Release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable_any changed;
        bool asked = false, released = false, stopped = false;
    };
    struct CRestore {
        CPinStore& store;
        CStalledStore& stalled;
        ~CRestore() {
            stalled.Release();  // a line that did not stop is let go
            SetDefaultPinStore(store);
        }
    };
    CStalledStore stalled;
    WriteSettings("[Tarvox]\nNumber=5550100\nCreditCardNumber=4111\n");
    CWatchLine line(Logged());
    LineRecorder seen(line);
    // Goes before the line, which cannot end while the question waits.
    const CRestore restore{DefaultPinStore(), stalled};
    SetDefaultPinStore(stalled);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.pinRequests == 1; }, kPatienceMs));
    line.answerPin(QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    line.testDial();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(stalled.mutex);
            return stalled.asked;
        },
        kPatienceMs));
    line.closeRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    {
        std::lock_guard lock(stalled.mutex);
        EXPECT_TRUE(stalled.stopped);
        EXPECT_FALSE(stalled.released);
    }
    EXPECT_EQ(seen.Sent(), std::vector<std::string>{"ATZ\\r"});
    EXPECT_TRUE(m_modem.Pages().empty());
}

TEST_F(WatchLineTest, ThePinIsAskedForFirstAndNeverShown) {
    WriteSettings("[Tarvox]\nCreditCardNumber=4111\nWait2=,\nNumber=5550100\n");
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.logExchanges = true;
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.pinRequests == 1; }, kPatienceMs));
    // The port waits for the answer.
    QTest::qWait(3000);
    EXPECT_TRUE(seen.ports.empty());
    line.testDial();  // not taken before the line is open
    line.answerPin(QStringLiteral("2468"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));

    line.command(101);
    line.command(1025);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SentOneStarting("ATM1DT"); }, kPatienceMs));
    line.closeRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(seen.Sent(),
              (std::vector<std::string>{"ATX4DT\\r", "ATH0\\r", "ATS8?\\r", "ATS11?\\r", "ATS6?\\r",
                                        "ATM1DT4111[PIN],5550100,,,,,1234#\\r", "ATZ\\r"}));
    // The modem gets the real PIN. Its dial is still going when "ATZ" comes,
    // so the "A" ends the dial and the rest is no command.
    const std::vector<std::string> heard = ModemHeard();
    ASSERT_GE(heard.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 6),
              (std::vector<std::string>{"ATX4DT", "ATH0", "ATS8?", "ATS11?", "ATS6?",
                                        "ATM1DT41112468,5550100,,,,,1234#"}));
    EXPECT_EQ(seen.pinRequests, 1);
    EXPECT_EQ(seen.Status(), "") << "a Test Dial changes no text";

    for (const std::string& exchange : seen.exchanges)
        EXPECT_EQ(exchange.find("2468"), std::string::npos) << exchange;
}

TEST_F(WatchLineTest, TicksThatFallDueDuringAStepAreNotCaughtUp) {
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.logExchanges = true;
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.TillDial() == 295; }, kPatienceMs));

    // The Test Dial blocks the line for about forty seconds of exchanges,
    // while the dial countdown's timer keeps falling due.
    line.testDial();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SentOneStarting("ATM1DT"); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.TillDial() != 295; }, kPatienceMs));
    const int late = seen.TillDial();
    // At most one late tick was handled, not one for every second missed:
    // when the next tick has come, the count has gone on by about one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.TillDial() != late; }, kPatienceMs));
    EXPECT_GE(late, 292);
    EXPECT_LE(late, 294);
    EXPECT_GE(seen.TillDial(), late - 2);
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
}

TEST_F(WatchLineTest, APortThatFailsIsTriedAgainAndACycleOutlivesALostPort) {
    const std::string link = (m_dir / "modem").string();
    WatchLineOptions options;
    options.devicePath = link;
    options.retryMs = 2000;
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    const std::string missing = "Cannot open COM1 (" + link + "): no such device";
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Status() == missing; }, kPatienceMs))
        << seen.Status();
    ASSERT_FALSE(seen.ports.empty());
    EXPECT_EQ(seen.ports[0].rfind("closed: ", 0), 0u);
    // A file in the device's place: the status gives the port's own reason.
    std::ofstream(link) << "no modem";
    const std::string notSerial =
        "Cannot open COM1 (" + link + "): not a serial device (a regular file)";
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Status() == notSerial; }, kPatienceMs))
        << seen.Status();
    std::filesystem::remove(link);

    std::filesystem::create_symlink(m_modem.SlavePath(), link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Status() == ""; }, kPatienceMs)) << seen.Status();
    EXPECT_EQ(seen.ports.back(), "open: COM1 (" + link + ") is open");

    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return seen.Status() == "Ringing Detected, Waiting to Dial"; }, kPatienceMs));
    m_modem.HangUpLine();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return seen.SawStatus("Lost COM1 (" + link + "): the port went away"); },
        kPatienceMs))
        << seen.Status();

    // Another modem behind the same name: the line opens it and the count
    // that was under way goes on.
    CModemSimulator second;
    ASSERT_TRUE(second.Start());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Below the count at the loss, whichever tick a late one skipped.
            return seen.Status() == "Ringing Detected, Waiting to Dial" && seen.TillDial() >= 0 &&
                   seen.TillDial() <= 280;
        },
        kPatienceMs))
        << seen.Status() << " " << seen.TillDial();
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    second.Stop();
}

// The serial port library's lock of a device, where it keeps it on this system.
std::string PortLock(const std::string& device) {
    std::string name = device.substr(std::string("/dev/").size());
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : {"/var/lock", "/run/lock"}) {
        std::string lock = std::string(folder) + "/LCK.." + name;
        if (std::filesystem::exists(lock))
            return lock;
    }
    return {};
}

// An OnEvent program still running when the close request comes gets its
// grace while the reset waits for a modem that no longer answers, not after
// it: it is killed while the port is still held, and gone when the line ends.
TEST_F(WatchLineTest, ARunningOnEventProgramGetsItsGraceDuringTheReset) {
    const std::string started = (m_dir / "started").string();
    const std::string program = (m_dir / "hang").string();
    std::ofstream(program) << "#!/bin/sh\necho $$ > " << started << "\nexec sleep 100000\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nOnEvent=" + program + "\n");
    CWatchLine line(Logged());
    LineRecorder seen(line);
    std::vector<bool> heldAtKill;
    QObject::connect(&line, &CWatchLine::noticed, [&](const QString& text) {
        if (text.contains(QStringLiteral("was killed: the monitor closed")))
            heldAtKill.push_back(!PortLock(m_modem.SlavePath()).empty());
    });
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    m_modem.Ring(1);
    pid_t pid = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::ifstream(started) >> pid;
            return pid > 0;
        },
        kPatienceMs));
    m_modem.SetSilent(true);
    line.closeRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(heldAtKill, std::vector<bool>{true}) << testing::PrintToString(seen.notices);
    EXPECT_TRUE(seen.SentOneStarting("ATZ")) << testing::PrintToString(seen.Sent());
    EXPECT_NE(::kill(pid, 0), 0);
}

// Counts the times a file is opened.
class OpenCounter {
  public:
    explicit OpenCounter(const std::string& path)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(inotify_add_watch(m_fd, path.c_str(), IN_OPEN)) {}
    ~OpenCounter() { ::close(m_fd); }
    bool Watching() const { return m_fd >= 0 && m_watch >= 0; }
    int Count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                m_opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_opens;
    }

  private:
    int m_fd;
    int m_watch;
    int m_opens = 0;
};

using WatchLineKeyringTest = WatchLineTest;

using WatchLineStalledKeyringTest = WatchLineTest;

// A keyring that stalls at the start (its daemon stopped) costs neither the
// watch nor the PIN of later pages: the port opens long before the bus gives
// up on the keyring (25 s) and a ring is seen; the PIN that could not be read
// is asked for again before each page that needs it, a page that still goes
// without it says so and is marked in the history, and once the keyring runs
// again the next page carries its PIN.
TEST_F(WatchLineStalledKeyringTest, TheLineIsWatchedAndThePinReadAgainBeforeEachPage) {
    ASSERT_TRUE(DefaultPinStore().Store("2468"));
    WriteSettings("[Tarvox]\nNumber=5550100\nCreditCardNumber=123456789\n");
    WatchLineOptions options = Logged();
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    auto noticed = [&](const std::string& start) {
        return std::any_of(seen.notices.begin(), seen.notices.end(),
                           [&](const std::string& n) { return n.rfind(start, 0) == 0; });
    };
    {
        StoppedKeyring stopped;
        ASSERT_TRUE(stopped.Stopped());
        line.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
        EXPECT_TRUE(noticed("The keyring has not answered yet"))
            << testing::PrintToString(seen.notices);
        m_modem.Ring(1);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return seen.SawStatus("Ringing Detected, Waiting to Dial"); }, kPatienceMs));

        // The opening's question runs out while the line counts down: said,
        // and the PIN is asked for as when none is stored.
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.pinRequests == 1; }, kPatienceMs));
        EXPECT_TRUE(noticed("The PIN could not be read from the keyring: "))
            << testing::PrintToString(seen.notices);
        line.answerPin(QString());

        // The dial step, once the countdown is over, asks the keyring again,
        // which still does not answer: the countdown's 299 s, the new
        // question's 25 s, the probe and the queries all come first.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return seen.SentOneStarting("ATM1DT"); }, 4 * kPatienceMs));
        ASSERT_TRUE(stopped.Stopped());
    }
    EXPECT_TRUE(seen.SentOneStarting("ATM1DT1234567895550100,,,,,"))
        << testing::PrintToString(seen.Sent());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return noticed("Dialled without the calling-card PIN (the keyring could not be read: ");
        },
        kPatienceMs))
        << testing::PrintToString(seen.notices);

    // Running again: the next page has the PIN.
    line.testDial();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<std::string> heard = ModemHeard();
            return std::count_if(heard.begin(), heard.end(), [](const std::string& c) {
                       return c.rfind("ATM1DT", 0) == 0;
                   }) == 2;
        },
        kPatienceMs));
    EXPECT_EQ(ModemHeard().back(),
              "ATM1DT1234567892468"
              "5550100,,,,,1234#");
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(seen.pinRequests, 1);

    std::ifstream in(options.historyPath);
    const std::string history(std::istreambuf_iterator<char>(in), {});
    const std::size_t page = history.find("\tpage\t");
    const std::size_t test = history.find("\ttest-dial\t");
    ASSERT_NE(page, std::string::npos) << history;
    ASSERT_NE(test, std::string::npos) << history;
    EXPECT_NE(history.substr(page, history.find('\n', page) - page).find("\tpin=missing"),
              std::string::npos)
        << history;
    EXPECT_EQ(history.substr(test).find("pin=missing"), std::string::npos) << history;
    EXPECT_EQ(history.find("2468"), std::string::npos);
    (void)DefaultPinStore().Store("");
}

// The keyring back during the countdown, after the opening's question ran
// out: the ring's own page asks it again and carries the PIN.
TEST_F(WatchLineStalledKeyringTest, AKeyringBackDuringTheCountdownGivesTheRingsPageItsPin) {
    ASSERT_TRUE(DefaultPinStore().Store("2468"));
    WriteSettings("[Tarvox]\nNumber=5550100\nCreditCardNumber=123456789\n");
    CWatchLine line(Logged());
    LineRecorder seen(line);
    {
        StoppedKeyring stopped;
        ASSERT_TRUE(stopped.Stopped());
        line.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
        m_modem.Ring(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.pinRequests == 1; }, kPatienceMs));
        line.answerPin(QString());
    }
    // Running again while the line counts down; nothing asks it meanwhile.
    // The modem hears the page (after the log has it).
    const auto page = [&] {
        const std::vector<std::string> heard = ModemHeard();
        const auto found = std::find_if(heard.begin(), heard.end(), [](const std::string& c) {
            return c.rfind("ATM1DT", 0) == 0;
        });
        return found == heard.end() ? std::string() : *found;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page().empty(); }, 4 * kPatienceMs));
    EXPECT_EQ(page().rfind("ATM1DT1234567892468"
                           "5550100,,,,,",
                           0),
              0u)
        << page();
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(seen.pinRequests, 1);
    (void)DefaultPinStore().Store("");
}

// A stalled keyring keeps the port closed for a few seconds at most: the
// port opens while the keyring is still stopped, although it runs again
// five seconds after the start (on the real clock), and would then answer.
TEST_F(WatchLineKeyringTest, ThePortOpensBeforeAKeyringStalledForFiveSecondsAnswers) {
    ASSERT_TRUE(DefaultPinStore().Store("2468"));
    WriteSettings("[Tarvox]\nNumber=5550100\nCreditCardNumber=123456789\n");
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    CWatchLine line(options);
    LineRecorder seen(line);
    bool resumed = false;
    std::optional<bool> resumedAtOpen;
    QObject::connect(&line, &CWatchLine::portChanged, [&](bool open, const QString&) {
        if (open && !resumedAtOpen)
            resumedAtOpen = resumed;
    });
    StoppedKeyring stopped;
    ASSERT_TRUE(stopped.Stopped());
    line.Start();
    QObject resumer;  // the timer goes with the test
    QTimer::singleShot(5000, Qt::PreciseTimer, &resumer, [&] {
        stopped.Resume();
        resumed = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return resumedAtOpen.has_value() && resumed; }, kPatienceMs));
    EXPECT_EQ(resumedAtOpen, false);
    EXPECT_EQ(std::count_if(seen.notices.begin(), seen.notices.end(),
                            [](const std::string& n) {
                                return n.rfind("The keyring has not answered yet", 0) == 0;
                            }),
              1)
        << testing::PrintToString(seen.notices);
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    (void)DefaultPinStore().Store("");
}

// The opening reads the stored PIN once, each reading being a keyring query
// by a helper process, and takes it: nothing is asked for. Without a card
// number the PIN cannot matter, and the keyring is not asked at all.
TEST_F(WatchLineKeyringTest, TheOpeningReadsTheStoredPinOnceAndOnlyForACard) {
    struct CCountingStore : CPinStore {
        explicit CCountingStore(CPinStore& store) : inner(store) {}
        PinAnswer Load() override {
            ++loads;
            return inner.Load();
        }
        PinStoreResult Store(const std::string& pin) override { return inner.Store(pin); }
        CPinStore& inner;
        std::atomic<int> loads{0};
    };
    struct CRestore {
        CPinStore& store;
        ~CRestore() {
            SetDefaultPinStore(store);
            (void)store.Store("");
        }
    };
    CRestore restore{DefaultPinStore()};
    ASSERT_TRUE(restore.store.Store("2468"));
    CCountingStore counting(restore.store);
    SetDefaultPinStore(counting);
    for (const auto& [card, loads] : {std::pair{"123456789", 1}, std::pair{"", 0}}) {
        SCOPED_TRACE(card);
        counting.loads = 0;
        WriteSettings(std::string("[Tarvox]\nNumber=5550100\nCreditCardNumber=") + card + "\n");
        WatchLineOptions options;
        options.devicePath = m_modem.SlavePath();
        CWatchLine line(options);
        LineRecorder seen(line);
        line.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty() || seen.pinRequests > 0; },
                                    kPatienceMs));
        EXPECT_EQ(seen.pinRequests, 0);
        EXPECT_EQ(counting.loads.load(), loads);
        line.exit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
        EXPECT_EQ(seen.notices, std::vector<std::string>{});
    }
}

using WatchLineFaultTest = WatchLineTest;

// A port held by another program is tried again and again; its fault is
// reported once, not at every try. Each try reads the holder's lock, which
// is how the tries are counted.
TEST_F(WatchLineFaultTest, ARepeatedPortFaultIsReportedOnce) {
    CSerialCommControl holder([&](int32_t) { return m_modem.SlavePath(); });
    holder.SetPortOpen(true);
    ASSERT_TRUE(holder.PortOpen()) << holder.FaultText();
    const std::string lock = PortLock(m_modem.SlavePath());
    ASSERT_FALSE(lock.empty());
    OpenCounter tries(lock);
    ASSERT_TRUE(tries.Watching());

    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.retryMs = 50;
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tries.Count() >= 5; }, kPatienceMs));
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    ASSERT_EQ(seen.ports.size(), 1u) << testing::PrintToString(seen.ports);
    EXPECT_NE(seen.ports[0].find("in use by another program"), std::string::npos) << seen.ports[0];
}

TEST_F(WatchLineTest, TheInitStringAndTheCallerFromTheRingToThePageAndTheHistory) {
    WriteSettings(
        "[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=AT+VCID=1|AT+NOPE\nCallerIdInPage=1\n");
    m_modem.SetCallerId("5551234", "ALICE");
    // A distinctive ring: the ring's record says which.
    CHayesModem::Firmware firmware;
    firmware.distinctiveRing = "B";
    m_modem.SetFirmware(firmware);
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    const std::string refused = "The modem answered ERROR to AT+NOPE (InitString in [Lumido])";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.notices.empty(); }, kPatienceMs));
    EXPECT_EQ(seen.notices, std::vector<std::string>{refused});
    EXPECT_EQ(ModemHeard(), (std::vector<std::string>{"AT+VCID=1", "AT+NOPE"}));

    m_modem.Ring(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.notices.size() == 2; }, kPatienceMs));
    EXPECT_EQ(seen.notices[1], "Call from 5551234 (ALICE)");
    const std::string tillDialAtCaller = seen.tillDialAtNotice[1];
    // At once: before the countdown's first ticks, not at the dial step.
    EXPECT_TRUE(tillDialAtCaller.empty() || std::atoi(tillDialAtCaller.c_str()) > 250)
        << tillDialAtCaller;

    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_modem.Pages().empty(); }, kPatienceMs * 3));
    const std::string page = m_modem.Pages()[0];
    EXPECT_TRUE(page.size() == 15 && page.substr(7) == " 5551234") << page;
    line.closeRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));

    std::ifstream in(options.historyPath);
    const std::string history(std::istreambuf_iterator<char>(in), {});
    for (const std::string& want : std::vector<std::string>{
             "\tring\tring=B\n", "\tcall\tnumber=5551234\tname=ALICE\t",
             "\tprobe\tresult=", "\tpage\ttext=" + page + "\tdial=ATM1DT5550100,,,,,"}) {
        EXPECT_NE(history.find(want), std::string::npos) << want << " in\n" << history;
    }
}

// A caller in NeverPage, named by [Names] behind a country code: the cycle
// runs through its probe and the wait's hang-up, but the pager gets nothing,
// and the notices and the history say who it was and why.
TEST_F(WatchLineTest, ABlockedCallerRunsTheCycleButPagesNoOne) {
    WriteSettings(
        "[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=AT+VCID=1\nNeverPage=Office\n"
        "[Names]\n5551234=Office\n");
    m_modem.SetCallerId("15551234", "ACME");
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ModemHeard().size() == 1; }, kPatienceMs));
    m_modem.Ring(2);
    const std::string notPaged = "Not paged: 15551234 (Office) is in NeverPage";
    const auto said = [&](const std::string& text) {
        return std::find(seen.notices.begin(), seen.notices.end(), text) != seen.notices.end();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return said(notPaged); }, kPatienceMs * 3));
    EXPECT_TRUE(said("Call from Office (15551234, ACME)"));
    // The notice comes within the dial step, the status once it is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SawStatus("Number Dialed !"); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return said("Hanging up"); }, kPatienceMs * 2));
    line.closeRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    const std::vector<std::string> heard = ModemHeard();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "ATX4DT"), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), "ATH0"), heard.end());
    for (const std::string& command : heard)
        EXPECT_EQ(command.find("5550100"), std::string::npos) << command;
    EXPECT_TRUE(m_modem.Pages().empty());

    std::ifstream in(options.historyPath);
    const std::string history(std::istreambuf_iterator<char>(in), {});
    for (const std::string& want :
         {std::string("\tcall\tnumber=15551234\tname=ACME\t"),
          std::string("\talias=Office\theld=NeverPage\n"),
          std::string("\tvoicemail\tvoicemail=none\theld=NeverPage\n"),
          std::string("\tsent=no\tnotpaged=15551234 (Office) is in NeverPage\n")})
        EXPECT_NE(history.find(want), std::string::npos) << want << " in\n" << history;
}

TEST_F(WatchLineTest, AReopenedPortGetsTheInitStringAgainAndTheHistorySaysSo) {
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=ATE1\n");
    const std::string link = (m_dir / "modem").string();
    std::filesystem::create_symlink(m_modem.SlavePath(), link);
    WatchLineOptions options;
    options.devicePath = link;
    options.retryMs = 2000;
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ModemHeard().size() == 1; }, kPatienceMs));
    EXPECT_EQ(ModemHeard(), std::vector<std::string>{"ATE1"});

    // A replugged modem has forgotten what it was told.
    m_modem.HangUpLine();
    CModemSimulator second;
    ASSERT_TRUE(second.Start());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.CommandTexts().empty(); }, kPatienceMs));
    EXPECT_EQ(second.CommandTexts(), std::vector<std::string>{"ATE1"});
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    second.Stop();

    std::ifstream in(options.historyPath);
    const std::string history(std::istreambuf_iterator<char>(in), {});
    const std::size_t lost = history.find("\tport-lost\tdetail=Lost COM1 (" + link + ")");
    const std::size_t back =
        history.find("\tport-reopened\tdetail=COM1 (" + link + ") is open again");
    EXPECT_TRUE(lost != std::string::npos && back != std::string::npos && lost < back) << history;
}

// The port goes away while the ring's probe waits: the history says that the
// page was not sent and why, and finds nothing in the probe; the result is
// not delivered, and with Retries=1 the page is dialled again on the modem
// that is back behind the name, at the end of the wait.
TEST_F(WatchLineTest, APageLostWithThePortIsSaidSoAndDialledAgainOnceItIsBack) {
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nRetries=1\n");
    const std::string link = (m_dir / "modem").string();
    std::filesystem::create_symlink(m_modem.SlavePath(), link);
    WatchLineOptions options = Logged();
    options.devicePath = link;
    options.retryMs = 2000;
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SentOneStarting("ATX4DT"); }, 2 * kPatienceMs));
    m_modem.HangUpLine();
    CModemSimulator second;
    ASSERT_TRUE(second.Start());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.Pages().empty(); }, 2 * kPatienceMs))
        << testing::PrintToString(seen.notices);
    const std::vector<std::string> said = {
        "Page not sent: the port went away",
        "Page result: not sent: the port went away (not delivered)",
        "Dialling the page again: attempt 2 of 2"};
    for (const std::string& notice : said) {
        EXPECT_NE(std::find(seen.notices.begin(), seen.notices.end(), notice), seen.notices.end())
            << notice << " in " << testing::PrintToString(seen.notices);
    }
    // The wait's hang-up (its countdown ran on), then the retry: no probe,
    // its own queries and the same page.
    const std::vector<std::string> heard = second.CommandTexts();
    ASSERT_GE(heard.size(), 5u) << testing::PrintToString(heard);
    EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 4),
              (std::vector<std::string>{"ATH0", "ATS8?", "ATS11?", "ATS6?"}));
    EXPECT_EQ(heard[4].rfind("ATM1DT5550100,,,,,", 0), 0u) << heard[4];
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    second.Stop();

    std::ifstream in(options.historyPath);
    const std::string history(std::istreambuf_iterator<char>(in), {});
    for (const std::string& want :
         {std::string("\tprobe\tresult=unknown\treason=the port went away\n"),
          std::string("\tsent=no\treason=the port went away\n"),
          std::string("\tresult\tcode=\tdelivered=no\tattempt=1\tretry=yes\tlost=not sent: the "
                      "port went away\n")}) {
        EXPECT_NE(history.find(want), std::string::npos) << want << " in\n" << history;
    }
    EXPECT_EQ(history.find("sent=yes"), std::string::npos) << history;
}

// A Test Dial early in the countdown: its wait and the ring's page share the
// wait count, and the page goes out in the last ticks of the Test Dial's
// wait. The wait goes on for the page, so its hang-up reaches the modem, and
// both results are said.
TEST_F(WatchLineTest, ATestDialWhileCountingLeavesTheRingsPageItsHangUp) {
    WriteSettings("[Tarvox]\nNumber=5550100\n");
    CWatchLine line(Logged());
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.TillDial() > 0 && seen.TillDial() <= 297; },
                                kPatienceMs));
    line.testDial();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return seen.SawStatus("Number Dialed !"); }, 3 * kPatienceMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return seen.Status() == "Waiting for calls"; }, 3 * kPatienceMs))
        << seen.Status();
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));

    // The modem heard the page and then its hang-up: it still waits for a
    // carrier then, so the "A" ends that and the rest of it may be no command.
    const std::vector<std::string> heard = ModemHeard();
    const auto page = std::find_if(heard.begin(), heard.end(), [](const std::string& c) {
        return c.rfind("ATM1DT5550100,,,,,*4", 0) == 0;
    });
    ASSERT_NE(page, heard.end()) << testing::PrintToString(heard);
    const std::vector<std::string> after(page + 1, heard.end());
    EXPECT_TRUE(after == std::vector<std::string>{"ATH0"} ||
                after == std::vector<std::string>{"TH0"})
        << testing::PrintToString(heard);
    const auto said = [&](const std::string& start) {
        return std::count_if(seen.notices.begin(), seen.notices.end(),
                             [&](const std::string& n) { return n.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(said("Test Dial result: "), 1) << testing::PrintToString(seen.notices);
    EXPECT_EQ(said("Page result: "), 1) << testing::PrintToString(seen.notices);
}

// An init string out of its bounds is not sent at all, and the user is told why.
TEST_F(WatchLineTest, AnInitStringOutOfBoundsIsSaidAndNothingIsSent) {
    WriteSettings(
        "[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=ATZ|AT|AT|AT|AT|AT|AT|AT|ATDT911\n");
    CWatchLine line(Logged());
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.notices.empty(); }, kPatienceMs));
    EXPECT_EQ(seen.notices,
              std::vector<std::string>{
                  "InitString in [Lumido] is not sent: it has 9 commands, more than 8"});
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_TRUE(ModemHeard().empty()) << testing::PrintToString(ModemHeard());
}

// A modem that answers a few hundred milliseconds after its echo: the late
// results are the init string's own, never a ring, and the line still hears
// the next call.
TEST_F(WatchLineTest, ALateAnsweringModemMakesNoRingOfItsOwn) {
    using namespace std::chrono_literals;
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=AT+VCID=1|ATE1V1X4S0=0\n");
    m_modem.SetAnswerDelay(600ms);
    CWatchLine line(Logged());
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ModemHeard().size() == 2; }, kPatienceMs));
    // The second command's late OK, and a while after it.
    QTest::qWait(5000);
    EXPECT_FALSE(seen.SawStatus("Ringing Detected, Waiting to Dial"))
        << testing::PrintToString(seen.exchanges);
    EXPECT_TRUE(seen.notices.empty()) << testing::PrintToString(seen.notices);

    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SawStatus("Ringing Detected, Waiting to Dial"); },
                                kPatienceMs));
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
}

// A modem that answers seconds late (a slow modem after its reset, one busy
// with its own start-up): its results, however late, are the init string's
// own, never a ring, and the line still hears the next call. Past the
// longest wait for an answer (60 s), the results that come after the init
// string are taken for no ring by the port.
TEST_F(WatchLineTest, AModemThatAnswersLateIsNoCallHoweverLate) {
    using namespace std::chrono_literals;
    struct Case {
        int lateSeconds;
        int commands;
    } cases[] = {{3, 8}, {9, 2}, {11, 1}, {15, 3}, {30, 8}, {60, 2}};
    const std::vector<std::string> all = {"AT",   "ATE1",   "ATV1",  "ATX4",
                                          "ATQ0", "ATS0=0", "AT&C1", "AT+VCID=1"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lateSeconds) + " s late, " + std::to_string(c.commands) +
                     " commands");
        const std::vector<std::string> commands(all.begin(), all.begin() + c.commands);
        std::string initString;
        for (const std::string& command : commands)
            initString += (initString.empty() ? "" : "|") + command;
        WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=" + initString + "\n");
        CModemSimulator modem;
        ASSERT_TRUE(modem.Start());
        modem.SetAnswerDelay(std::chrono::seconds(c.lateSeconds));
        WatchLineOptions options;
        options.devicePath = modem.SlavePath();
        options.logExchanges = true;
        CWatchLine line(options);
        LineRecorder seen(line);
        line.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return modem.CommandTexts().size() == commands.size(); },
                                    kPatienceMs * 2));
        // The last command's late result, and the line's quiet after it.
        QTest::qWait((c.lateSeconds + 15) * 1000);
        EXPECT_FALSE(seen.SawStatus("Ringing Detected, Waiting to Dial"))
            << testing::PrintToString(seen.exchanges);
        EXPECT_EQ(modem.CommandTexts(), commands);
        // Each command waited for its answer; the notices say which came late,
        // in order, after the seconds counted on the clock (one more when the
        // answer came just after a second began). Past the longest wait an
        // answer may be taken for the next command's, and only the port's
        // guard holds: no countdown, as above.
        std::size_t saidLate = 0, lastSaid = 0;
        static const std::regex late(
            "The modem answered command ([0-9]+) \\((.*)\\) of InitString in \\[Lumido\\] only "
            "after ([0-9]+) s: each command waits for its answer");
        for (const std::string& notice :
             c.lateSeconds <= 40 ? seen.notices : std::vector<std::string>{}) {
            ++saidLate;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(notice, m, late)) << notice;
            const std::size_t n = std::stoul(m[1].str());
            ASSERT_GT(n, lastSaid) << testing::PrintToString(seen.notices);
            ASSERT_LE(n, commands.size()) << testing::PrintToString(seen.notices);
            lastSaid = n;
            EXPECT_EQ(m[2].str(), commands[n - 1]) << notice;
            const int seconds = std::stoi(m[3].str());
            EXPECT_TRUE(seconds == c.lateSeconds || seconds == c.lateSeconds + 1) << notice;
        }
        // An answer within 9 s may be just too late for the usual bound.
        const bool allLate = c.lateSeconds >= 10 && c.lateSeconds <= 40;
        const bool someLate = allLate || c.lateSeconds == 9;
        EXPECT_TRUE(allLate ? saidLate == commands.size()
                            : someLate || saidLate == 0 || c.lateSeconds > 40)
            << testing::PrintToString(seen.notices);

        modem.Ring(1);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return seen.SawStatus("Ringing Detected, Waiting to Dial"); }, kPatienceMs));
        line.exit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
        modem.Stop();
    }
}

// A real call amid a late-answering modem's init string starts the
// countdown, and the rest of the init string still goes out.
TEST_F(WatchLineTest, ARingAmidALateInitStringStartsTheCountdown) {
    using namespace std::chrono_literals;
    WriteSettings("[Tarvox]\n[Lumido]\nInitString=AT|ATE1|ATV1|ATX4|ATQ0|ATS0=0|AT&C1|ATM1\n");
    m_modem.SetAnswerDelay(15s);
    CWatchLine line(Logged());
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ModemHeard().size() == 2; }, kPatienceMs));
    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SawStatus("Ringing Detected, Waiting to Dial"); },
                                kPatienceMs * 2));
    EXPECT_EQ(ModemHeard().size(), 8u) << testing::PrintToString(ModemHeard());
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
}

// A call whose ring and caller-ID report come while the init string's
// commands run: the ring starts the cycle once they are over, and its caller
// is in the page and in the cycle's ring record.
TEST_F(WatchLineTest, ACallDuringTheInitStringRingsAndItsCallerIsPaged) {
    using namespace std::chrono_literals;
    WriteSettings(
        "[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=AT+VCID=1|ATE1V1X4S0=0|ATS0=0\n"
        "CallerIdInPage=1\n");
    m_modem.SetAnswerDelay(600ms);
    m_modem.SetCallerId("5551234", "ALICE");
    WatchLineOptions options = Logged();
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ModemHeard().empty(); }, kPatienceMs));
    // One ring only: a second one after the init string would start the
    // cycle by itself.
    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.SawStatus("Ringing Detected, Waiting to Dial"); },
                                kPatienceMs));
    EXPECT_EQ(ModemHeard(), (std::vector<std::string>{"AT+VCID=1", "ATE1V1X4S0=0", "ATS0=0"}));
    EXPECT_EQ(seen.notices, std::vector<std::string>{"Call from 5551234 (ALICE)"});
    // The ring and the report came inside the init string's exchanges.
    const auto report = std::find_if(seen.exchanges.begin(), seen.exchanges.end(),
                                     [](const std::string& e) { return e.find("NMBR") != e.npos; });
    const auto last = std::find(seen.exchanges.begin(), seen.exchanges.end(), ">> ATS0=0\\r");
    EXPECT_TRUE(report < last && last != seen.exchanges.end())
        << testing::PrintToString(seen.exchanges);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_modem.Pages().empty(); }, kPatienceMs * 3));
    const std::string page = m_modem.Pages()[0];
    EXPECT_TRUE(page.size() == 15 && page.substr(7) == " 5551234") << page;
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    std::ifstream in(options.historyPath);
    const std::string history(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(history.find("\tring\tnumber=5551234\tname=ALICE\n"), std::string::npos) << history;
}

TEST_F(WatchLineTest, ACallerWithoutANameOnALineThatRingsOnceIsShownAtOnce) {
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=AT+VCID=1\n");
    m_modem.SetCallerId("5551234", "");
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ModemHeard().empty(); }, kPatienceMs));
    m_modem.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.notices.empty(); }, kPatienceMs));
    EXPECT_EQ(seen.notices, std::vector<std::string>{"Call from 5551234"});
    const std::string tillDialAtCaller = seen.tillDialAtNotice[0];
    // The report never ends by itself; the line's silence ends it.
    EXPECT_TRUE(tillDialAtCaller.empty() || std::atoi(tillDialAtCaller.c_str()) > 250)
        << tillDialAtCaller;
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The OnEvent program through a whole cycle: a real script that keeps its
// arguments and the LUMIDO_ variables of each event it is run for. The
// caller's name is chosen by whoever dials: quotes, a command substitution,
// a separator and control characters reach the program as the value of a
// variable only, without the controls, and run nothing.
TEST_F(WatchLineTest, TheOnEventProgramHearsEveryEventOfACycleAndRunsNothingItIsSent) {
    const std::string events = (m_dir / "events").string();
    const std::string script = (m_dir / "record").string();
    // One write for each event: the programs of events close together run
    // side by side.
    std::ofstream(script) << "#!/bin/sh\n"
                             "block=$(echo ---; for a in \"$@\"; do echo \"arg=$a\"; done\n"
                             "  env | grep '^LUMIDO_' | sort)\n"
                             "printf '%s\\n' \"$block\" >> \"$1\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string pwned = (m_dir / "pwned").string();
    const std::string hostile = "O'Brien \"$(touch " + pwned + ")\"; touch " + pwned + " `id`";
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=AT+VCID=1\nOnEvent=" + script +
                  " " + events + " --topic 'home base'\n");
    m_modem.SetCallerId("5551234", hostile + "\x1b[2J\x07");
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    // Caller ID is reported once the modem has been told to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ModemHeard().empty(); }, kPatienceMs));
    m_modem.Ring(2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(seen.notices.begin(), seen.notices.end(), [](const std::string& n) {
                return n.rfind("Call from 5551234", 0) == 0;
            });
        },
        kPatienceMs))
        << testing::PrintToString(seen.notices);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_modem.Pages().empty(); }, kPatienceMs * 3));
    const std::string page = m_modem.Pages()[0];
    // A page that no result line answers is settled at the end of the wait.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::ifstream in(events);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            return text.find("LUMIDO_EVENT=result") != std::string::npos;
        },
        kPatienceMs * 3));
    line.closeRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));

    std::ifstream in(events);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const std::string args = "---\narg=" + events + "\narg=--topic\narg=home base\n";
    const std::string name = "LUMIDO_NAME=" + hostile + "[2J\n";
    std::vector<std::string> blocks;
    for (std::size_t from = 0; (from = text.find("---\n", from)) != std::string::npos; ++from)
        blocks.push_back(text.substr(from, text.find("---\n", from + 1) - from));
    std::vector<std::string> kinds;
    for (const std::string& block : blocks) {
        EXPECT_EQ(block.rfind(args, 0), 0u) << block;
        EXPECT_NE(block.find("\nLUMIDO_TIME=20"), std::string::npos) << block;
        const std::size_t kind = block.find("LUMIDO_EVENT=");
        ASSERT_NE(kind, std::string::npos) << block;
        kinds.push_back(block.substr(kind + 13, block.find('\n', kind) - kind - 13));
        // Never the dial string, masked or not.
        EXPECT_EQ(block.find("5550100"), std::string::npos) << block;
        EXPECT_EQ(block.find("DIAL"), std::string::npos) << block;
        const std::string& k = kinds.back();
        const std::string want = k == "call"        ? name
                                 : k == "page"      ? "LUMIDO_PAGE=" + page + "\n"
                                 : k == "probe"     ? "LUMIDO_VOICEMAIL=no\n"
                                 : k == "voicemail" ? "LUMIDO_VOICEMAIL=none\n"
                                 : k == "result"    ? "LUMIDO_ATTEMPT=1\n"
                                                    : "";
        EXPECT_NE(block.find(want), std::string::npos) << want << " in " << block;
    }
    // Run side by side, the programs may write in another order.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"call", "page", "probe", "result", "ring", "voicemail"}))
        << text << testing::PrintToString(seen.notices);
    EXPECT_FALSE(std::filesystem::exists(pwned));
}

// A program that never ends is killed at its limit; the countdown ticks on
// meanwhile, and the history keeps what happened to it.
TEST_F(WatchLineTest, AHangingOnEventProgramIsKilledWhileTheCountdownTicksOn) {
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nOnEvent=sleep 100000\nOnEventTimeout=20\n");
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    m_modem.Ring(1);
    const std::string killed =
        "OnEvent program sleep was killed after its time limit of 20 s (for a ring event)";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::find(seen.notices.begin(), seen.notices.end(), killed) !=
                   seen.notices.end();
        },
        kPatienceMs))
        << testing::PrintToString(seen.notices);
    const std::size_t at =
        std::find(seen.notices.begin(), seen.notices.end(), killed) - seen.notices.begin();
    // Twenty seconds of the program were about twenty ticks of the
    // countdown from its 300 (the clock that times the program times the
    // ticks): not fewer, and far from forty.
    const std::string till = seen.tillDialAtNotice[at];
    ASSERT_FALSE(till.empty());
    EXPECT_LE(std::atoi(till.c_str()), 281) << till;
    EXPECT_GE(std::atoi(till.c_str()), 263) << till;
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    std::ifstream in(options.historyPath);
    const std::string history(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(history.find("\tonevent\tcause=killed\tevent=ring\tdetail=was killed after its time "
                           "limit of 20 s\n"),
              std::string::npos)
        << history;
}

// A quote left open is the user's mistake: said once, and no program runs.
TEST_F(WatchLineTest, AnOnEventWithAQuoteLeftOpenIsSaidOnceAndRunsNothing) {
    const std::string ran = (m_dir / "ran").string();
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nOnEvent=touch " + ran + " 'home\n");
    WatchLineOptions options;
    options.devicePath = m_modem.SlavePath();
    options.historyPath = (m_dir / "history").string();
    CWatchLine line(options);
    LineRecorder seen(line);
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.ports.empty(); }, kPatienceMs));
    line.testDial();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::ifstream in(options.historyPath);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            return text.find("\ttest-dial\t") != std::string::npos;
        },
        kPatienceMs));
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.closed; }, kPatienceMs));
    EXPECT_EQ(std::count(seen.notices.begin(), seen.notices.end(),
                         "OnEvent in [Lumido] is not used: a single quote is not closed"),
              1)
        << testing::PrintToString(seen.notices);
    EXPECT_FALSE(std::filesystem::exists(ran));
}
