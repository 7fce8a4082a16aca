// The headless monitor in-process, its lines read from streams: on the
// built-in simulated modem with the clock sped up ten times (its ring comes
// seconds after the opening, a Test Dial's probe listens for 15), and on a
// port that is not there on the real clock. The PIN comes from a store in
// memory or from the terminal the test gives it; no keyring is asked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakePinStore.h"
#include "ResultChecks.h"
#include "UserSettings.h"
#include "cli/Headless.h"
#include "settings/ProfileStore.h"
#include "watch/CommandSocket.h"

namespace {

constexpr int kPatienceMs = 600000;  // sped-up milliseconds: one real minute

FakePinStore g_pins;

// The texts of the stamped lines ("HH:MM:SS text") of `out`, with the live
// line taken out wherever it was drawn; false in `clean` when anything else
// is left between them.
std::vector<std::string> StampedLines(const std::string& out, bool* clean) {
    static const std::regex live("\r\x1b\\[K(Till Dialing .{3}   Waiting .{3})?");
    static const std::regex stamped("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] (.*)");
    const std::string lines = std::regex_replace(out, live, "");
    std::vector<std::string> texts;
    *clean = lines.empty() || lines.back() == '\n';
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, stamped))
            texts.push_back(match[1]);
        else
            *clean = false;
    }
    return texts;
}

// A terminal for the PIN prompt: the test types on its other end.
class Terminal {
  public:
    Terminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0 &&
            ::ptsname_r(m_master, name, sizeof name) == 0)
            m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Terminal() {
        if (m_typist.joinable())
            m_typist.join();
        for (const int fd : {m_slave, m_master}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool Ok() const { return m_slave >= 0; }
    int Slave() const { return m_slave; }
    bool Echoes() const {
        termios settings{};
        return ::tcgetattr(m_slave, &settings) != 0 || (settings.c_lflag & ECHO) != 0;
    }
    // Types `text` once the echo is off, as a user does who reads the
    // prompt: the monitor's own thread waits in the read meanwhile.
    void TypeWhenHidden(const std::string& text) {
        m_typist = std::thread([this, text] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (Echoes() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            [[maybe_unused]] const ssize_t n = ::write(m_master, text.data(), text.size());
        });
    }
    // What the terminal showed (its echo).
    std::string Shown() {
        std::string shown;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        char buffer[256];
        for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<std::size_t>(n));
        return shown;
    }

  private:
    int m_master = -1;
    int m_slave = -1;
    std::thread m_typist;
};

// Standard input that is no terminal: a pipe that nothing is written to.
class NoTerminal {
  public:
    NoTerminal() { [[maybe_unused]] const int ok = ::pipe2(m_fds, O_CLOEXEC); }
    ~NoTerminal() {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int ReadEnd() const { return m_fds[0]; }

  private:
    int m_fds[2] = {-1, -1};
};

// One monitor, with the streams it writes to.
class Monitor {
  public:
    Monitor(const LumidoOptions& options, int pinInput, bool liveLine = false)
        : m_monitor(std::make_unique<CHeadlessMonitor>(
              options, HeadlessIo{m_out, m_err, liveLine, pinInput})),
          m_closed(std::make_unique<QSignalSpy>(m_monitor.get(), &CHeadlessMonitor::closed)) {}

    CHeadlessMonitor* operator->() { return m_monitor.get(); }
    // The monitor goes; what it wrote stays.
    void End() {
        m_closed.reset();
        m_monitor.reset();
    }

    std::string Out() const { return m_out.str(); }
    std::string Err() const { return m_err.str(); }
    std::vector<std::string> Lines() const {
        bool clean = false;
        return StampedLines(Out(), &clean);
    }
    // The index of the first line that says `text` (somewhere in it, with
    // `anywhere`), if one does.
    std::optional<std::size_t> Find(const std::string& text, bool anywhere = false) const {
        const std::vector<std::string> lines = Lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == text || (anywhere && lines[i].find(text) != std::string::npos))
                return i;
        }
        return std::nullopt;
    }
    bool WaitFor(const std::string& text, bool anywhere = false) {
        return QTest::qWaitFor([&] { return Find(text, anywhere).has_value(); }, kPatienceMs);
    }
    // The close request, and the line's end.
    bool Close() {
        m_monitor->RequestClose();
        return QTest::qWaitFor([&] { return m_closed->count() == 1; }, kPatienceMs);
    }
    // The commands logged as sent after the line that says `after`.
    std::vector<std::string> SentAfter(const std::string& after) const {
        std::vector<std::string> sent;
        bool seen = false;
        for (const std::string& line : Lines()) {
            if (seen && line.rfind(">> ", 0) == 0)
                sent.push_back(line.substr(3));
            seen = seen || line == after;
        }
        return sent;
    }

  private:
    std::ostringstream m_out;
    std::ostringstream m_err;
    std::unique_ptr<CHeadlessMonitor> m_monitor;
    std::unique_ptr<QSignalSpy> m_closed;
};

LumidoOptions Simulated(bool voiceMail = false) {
    LumidoOptions options;
    options.headless = true;
    options.simulate = true;
    options.simulateVoiceMail = voiceMail;
    options.verbose = true;
    return options;
}

// A Test Dial sent to the monitor's socket as `lumido --test-dial` does; the
// monitor answers from this thread's event loop meanwhile.
base::Result<void> SendTestDial() {
    std::future<base::Result<void>> sent = std::async(std::launch::async, [] {
        return monitor_command::Send(monitor_command::kTestDial,
                                     monitor_command::DefaultSocketPath());
    });
    if (!QTest::qWaitFor(
            [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            kPatienceMs))
        return base::Fail(base::FailureKind::kUnavailable, "the monitor did not answer in time");
    return sent.get();
}

// From the start to the close request: the simulated modem and its port, the
// ring that the built-in line makes, the countdowns on a live line where the
// output is a terminal, and the reset after "Closing".
TEST(Headless, TheSimulatedLineFromItsOpeningToTheCloseRequest) {
    struct Case {
        const char* name;
        bool voiceMail;
        bool terminal;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"dial tone, no terminal", false, false, " (dial tone present)"},
        {"voice mail, a terminal", true, true, " (voice mail waiting)"},
    };
    WriteSettings("[Tarvox]\nNumber=5550100\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoTerminal input;
        Monitor monitor(Simulated(c.voiceMail), input.ReadEnd(), c.terminal);
        ASSERT_TRUE(monitor->Start()) << monitor.Err();
        ASSERT_TRUE(monitor.WaitFor("Ringing Detected, Waiting to Dial"))
            << monitor.Out() << monitor.Err();
        // A few ticks of the countdown, on the live line where there is one.
        if (c.terminal)
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return monitor.Out().find("Till Dialing 297") != std::string::npos; },
                kPatienceMs))
                << monitor.Out();
        else
            QTest::qWait(3000);

        const std::vector<std::string> lines = monitor.Lines();
        ASSERT_FALSE(lines.empty());
        static const std::regex simulated("Simulated modem on (/dev/pts/[0-9]+)(.*)");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[0], match, simulated)) << lines[0];
        EXPECT_EQ(match[2], c.line);
        const auto open = monitor.Find("COM1 (" + match[1].str() + ") is open");
        ASSERT_TRUE(open) << monitor.Out();
        EXPECT_LT(*open, *monitor.Find("Ringing Detected, Waiting to Dial"));

        ASSERT_TRUE(monitor.Close()) << monitor.Out() << monitor.Err();
        EXPECT_EQ(monitor.SentAfter("Closing"), std::vector<std::string>{"ATZ\\r"})
            << monitor.Out();
        EXPECT_EQ(monitor.Err(), "");
        // The monitor is gone, and with it its live line.
        monitor.End();
        const std::string out = monitor.Out();
        bool clean = false;
        StampedLines(out, &clean);
        EXPECT_TRUE(clean) << out;
        if (c.terminal) {
            EXPECT_NE(out.find("\r\x1b[KTill Dialing 298   Waiting    "), std::string::npos) << out;
            EXPECT_NE(out.find("\r\x1b[K", out.rfind("Till Dialing")), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find_first_of("\r\x1b"), std::string::npos) << out;
        }
    }
}

// A Test Dial from outside is said when it comes, and the simulated pager
// shows the page it got.
TEST(Headless, ATestDialFromOutsideIsSaidAndThePagerShowsIt) {
    WriteSettings("[Tarvox]\nNumber=5550100\nMessage=5678\n");
    NoTerminal input;
    Monitor monitor(Simulated(), input.ReadEnd());
    ASSERT_TRUE(monitor->Start()) << monitor.Err();
    ASSERT_TRUE(monitor.WaitFor(") is open", true)) << monitor.Out() << monitor.Err();
    EXPECT_TRUE(Succeeded(SendTestDial()));
    ASSERT_TRUE(monitor.WaitFor("Pager received: 5678")) << monitor.Out();
    const auto requested = monitor.Find("Test Dial requested");
    ASSERT_TRUE(requested) << monitor.Out();
    EXPECT_LT(*requested, *monitor.Find(">> ATM1DT5550100,,,,,5678#\\r")) << monitor.Out();
    ASSERT_TRUE(monitor.Close()) << monitor.Out();
    EXPECT_EQ(monitor.Err(), "");
}

// Test Dials that come together while the line is busy with one: one more
// waits, the rest are refused with the reason, and only those taken are
// dialled.
TEST(Headless, OneTestDialWaitsAndTheRestAreRefused) {
    WriteSettings("[Tarvox]\nNumber=5550100\nMessage=5678\n");
    NoTerminal input;
    Monitor monitor(Simulated(), input.ReadEnd());
    ASSERT_TRUE(monitor->Start()) << monitor.Err();
    ASSERT_TRUE(monitor.WaitFor(") is open", true)) << monitor.Out() << monitor.Err();
    constexpr int kBurst = 4;
    std::vector<std::future<base::Result<void>>> sends;
    sends.reserve(kBurst);
    for (int i = 0; i < kBurst; ++i) {
        sends.push_back(std::async(std::launch::async, [] {
            return monitor_command::Send(monitor_command::kTestDial,
                                         monitor_command::DefaultSocketPath());
        }));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(sends.begin(), sends.end(), [](const auto& sent) {
                return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        },
        kPatienceMs));
    int taken = 0;
    for (auto& sent : sends) {
        const base::Result<void> result = sent.get();
        if (result) {
            ++taken;
        } else {
            EXPECT_EQ(result.Error(),
                      base::Fail(base::FailureKind::kBusy,
                                 "A Test Dial is already waiting; this one was not taken"));
        }
    }
    // The first begins at once; of the others one may wait while it runs.
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, 2);
    const std::string dial = ">> ATM1DT5550100,,,,,5678#\\r";
    auto dials = [&] {
        int count = 0;
        const std::string out = monitor.Out();
        for (std::size_t at = out.find(dial); at != std::string::npos; at = out.find(dial, at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return dials() == taken; }, kPatienceMs)) << monitor.Out();
    ASSERT_TRUE(monitor.Close()) << monitor.Out();
    // Nothing else was left waiting to be dropped at the close.
    EXPECT_EQ(monitor.Find("Test Dial dropped", true), std::nullopt) << monitor.Out();
    EXPECT_EQ(dials(), taken) << monitor.Out();
}

// A card number with no PIN stored: asked for, unseen, on a terminal and
// used; without a terminal the monitor says so and pages without it. A
// keyring that could not be read is not one without a PIN: it is asked
// again before the page, and the page carries the PIN it then gives.
TEST(Headless, AMissingPinIsAskedForOnlyOnATerminal) {
    WriteSettings("[Tarvox]\nCreditCardNumber=4111\nWait2=,\nNumber=5550100\n");
    const std::string prompt = "Calling-card PIN (not shown): ";
    const std::string withPin = ">> ATM1DT4111[PIN],5550100,,,,,1234#\\r";
    const std::string withoutPin = ">> ATM1DT4111,5550100,,,,,1234#\\r";
    const struct {
        const char* name;
        bool onTerminal;
        const char* unreadable;  // why the keyring cannot be read at the opening
        std::string err, dial;
    } cases[] = {
        {"a terminal", true, "", prompt, withPin},
        {"no terminal", false, "",
         "lumido: warning: a calling-card number is set but no PIN is stored, and there is no "
         "terminal to ask for it on; pages are dialled without a PIN\n",
         withoutPin},
        {"no terminal, the keyring stalled", false, "the keyring did not answer",
         "lumido: warning: a calling-card number is set but the keyring could not be read, and "
         "there is no terminal to ask for the PIN on; the keyring is asked again before each "
         "page, which is dialled without a PIN only if it still gives none\n",
         withPin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_pins.m_pin.reset();
        g_pins.unavailable = c.unreadable;
        Terminal terminal;
        ASSERT_TRUE(terminal.Ok());
        NoTerminal pipe;
        if (c.onTerminal)
            terminal.TypeWhenHidden("8642\n");
        Monitor monitor(Simulated(), c.onTerminal ? terminal.Slave() : pipe.ReadEnd());
        ASSERT_TRUE(monitor->Start()) << monitor.Err();
        ASSERT_TRUE(monitor.WaitFor(") is open", true)) << monitor.Out() << monitor.Err();
        EXPECT_EQ(monitor.Err(), c.err);

        // The keyring is back, with the PIN, before the Test Dial.
        if (*c.unreadable) {
            g_pins.unavailable.clear();
            g_pins.m_pin = "8642";
        }
        EXPECT_TRUE(Succeeded(SendTestDial()));
        ASSERT_TRUE(monitor.WaitFor(c.dial)) << monitor.Out();
        ASSERT_TRUE(monitor.Close()) << monitor.Out();
        EXPECT_EQ((monitor.Out() + monitor.Err()).find("8642"), std::string::npos);
        if (c.onTerminal) {
            EXPECT_TRUE(terminal.Echoes()) << "the echo is back after the prompt";
            EXPECT_EQ(terminal.Shown().find("8642"), std::string::npos);
        }
    }
    g_pins.m_pin.reset();
    g_pins.unavailable.clear();
}

// A port that is not there and a socket that cannot be had: said on the
// error stream and in the status, the monitor goes on trying; a close signal
// ends the run with status 0 without a command to anyone.
TEST(HeadlessRun, APortThatIsNotThereIsSaidAndACloseSignalEndsTheRun) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string device = dir.path().toStdString() + "/ttyUSB7";
    using namespace std::string_literals;
    WriteSettings("[Tarvox]\nNumber=55\0 50199\n[Ports]\nCOM1="s + device + "\n");
    // The socket's folder is a file.
    const std::filesystem::path socketFolder =
        std::filesystem::path(monitor_command::DefaultSocketPath()).parent_path();
    std::filesystem::remove_all(socketFolder);
    std::ofstream(socketFolder) << "in the way\n";

    std::ostringstream out;
    std::ostringstream err;
    NoTerminal input;
    LumidoOptions options;
    options.headless = true;
    // Ctrl+C, once the failure has been said (or when it has not been in a
    // minute, so that the run ends and the test fails).
    QTimer interrupt;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&interrupt, &QTimer::timeout, [&] {
        if (err.str().find("(trying again every 10 seconds)") != std::string::npos ||
            waited.elapsed() > 60000) {
            interrupt.stop();
            ::raise(SIGINT);
        }
    });
    interrupt.start(50);
    const int status =
        RunHeadless(*QCoreApplication::instance(), options, {out, err, false, input.ReadEnd()});
    std::filesystem::remove(socketFolder);

    EXPECT_EQ(status, 0) << out.str() << err.str();
    std::istringstream errLines(err.str());
    std::vector<std::string> said;
    for (std::string line; std::getline(errLines, line);)
        said.push_back(line);
    ASSERT_EQ(said.size(), 2u) << err.str();
    EXPECT_EQ(said[0].rfind("lumido: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(device), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("(trying again every 10 seconds)"), std::string::npos) << said[0];
    EXPECT_EQ(said[1].rfind("lumido: warning: no Test Dial from outside: ", 0), 0u) << said[1];

    bool clean = false;
    const std::vector<std::string> lines = StampedLines(out.str(), &clean);
    EXPECT_TRUE(clean) << out.str();
    const auto says = [&](const std::string& text) {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(says("The value of Number in " + CProfileStore::DefaultPath() +
                     " holds a NUL byte: it is read only up to it"))
        << out.str();
    EXPECT_TRUE(says("Cannot open COM1 (" + device + ")")) << out.str();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Closing") << out.str();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SetDefaultPinStore(g_pins);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
