// The built program, headless, against a simulated modem on a pseudo-terminal.
// The Monitor tests run with the clock sped up ten times (for this program and
// every program that it starts, on one shared clock), so that a whole cycle of
// about ten minutes passes in about one; times given here are sped-up ones.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "page/Composition.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"
#include "watch/History.h"

namespace {

constexpr int kPatienceMs = 1500000;  // 25 sped-up minutes

// One line of the monitor's standard output: "HH:MM:SS text".
struct OutputLine {
    int second = -1;  // of the day
    std::string text;
};

std::optional<OutputLine> ParseLine(const std::string& line) {
    static const QRegularExpression stamped(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d) (.*)$"));
    const auto match = stamped.match(QString::fromStdString(line));
    if (!match.hasMatch())
        return std::nullopt;
    OutputLine out;
    out.second = match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 +
                 match.captured(3).toInt();
    out.text = match.captured(4).toStdString();
    return out;
}

// Seconds from a to b on the clock of the day (a cycle may pass midnight).
int Between(int a, int b) {
    return (b - a + 86400) % 86400;
}

void WriteSettings(const std::string& ini) {
    const std::string path = CProfileStore::DefaultPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << ini;
}

// The lumido program, run with the given arguments.
class Lumido {
  public:
    explicit Lumido(const QStringList& args, const std::string& stdinPath = {},
                    const std::string& stdoutPath = {}) {
        if (!stdinPath.empty())
            m_process.setStandardInputFile(QString::fromStdString(stdinPath));
        if (!stdoutPath.empty())
            m_process.setStandardOutputFile(QString::fromStdString(stdoutPath));
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_stdout += m_process.readAllStandardOutput().toStdString(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_stderr += m_process.readAllStandardError().toStdString(); });
        m_process.start(QStringLiteral(LUMIDO_BINARY), args);
    }
    ~Lumido() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    std::vector<OutputLine> Lines() const {
        std::vector<OutputLine> lines;
        std::size_t from = 0;
        for (std::size_t end; (end = m_stdout.find('\n', from)) != std::string::npos;
             from = end + 1) {
            if (auto line = ParseLine(m_stdout.substr(from, end - from)))
                lines.push_back(*line);
        }
        return lines;
    }
    // The first line that says exactly this, or that says it somewhere.
    std::optional<OutputLine> Find(const std::string& text, bool anywhere = false) const {
        for (const OutputLine& line : Lines()) {
            if (line.text == text || (anywhere && line.text.find(text) != std::string::npos))
                return line;
        }
        return std::nullopt;
    }
    // The first line that says exactly `text` after the first that says `after`.
    std::optional<OutputLine> FindAfter(const std::string& after, const std::string& text) const {
        bool seen = false;
        for (const OutputLine& line : Lines()) {
            if (seen && line.text == text)
                return line;
            seen = seen || line.text == after;
        }
        return std::nullopt;
    }
    bool WaitFor(const std::string& text, bool anywhere = false) {
        return QTest::qWaitFor([&] { return Find(text, anywhere).has_value(); }, kPatienceMs);
    }
    // Asks it to close as a service manager would, and waits for the end.
    int Terminate() {
        m_process.terminate();
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; },
                             kPatienceMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    int WaitForExit() {
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; },
                             kPatienceMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    const std::string& Stdout() const { return m_stdout; }
    const std::string& Stderr() const { return m_stderr; }

  private:
    QProcess m_process;
    std::string m_stdout;
    std::string m_stderr;
};

// A register value out of the reply that the monitor logged for its query.
int LoggedRegister(const Lumido& monitor, int number) {
    const std::string query = "<< ATS" + std::to_string(number) + "?\\r\\r\\n";
    for (const OutputLine& line : monitor.Lines()) {
        if (line.text.rfind(query, 0) == 0)
            return std::stoi(line.text.substr(query.size(), 3));
    }
    return -1;
}

TEST(Monitor, AWholeCycleFromTheRingToTheNextWatchAndATestDial) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    WriteSettings("[Tarvox]\nNumber=5550100\n[Ports]\nCOM1=" + modem.SlavePath() + "\n");

    Lumido monitor({"--headless", "--verbose"});
    ASSERT_TRUE(monitor.WaitFor("COM1 (" + modem.SlavePath() + ") is open")) << monitor.Stderr();
    modem.Ring(1);

    ASSERT_TRUE(monitor.WaitFor("Waiting for calls")) << monitor.Stdout() << monitor.Stderr();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.Pages().size() == 1; }, kPatienceMs));

    // What the modem heard, in order: the probe and its hang-up, the three
    // timing registers, the page, and the hang-up in the wait.
    const std::vector<std::string> heard = modem.CommandTexts();
    ASSERT_EQ(heard.size(), 7u) << testing::PrintToString(heard);
    EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 5),
              (std::vector<std::string>{"ATX4DT", "ATH0", "ATS8?", "ATS11?", "ATS6?"}));
    const std::string dial = heard[5];
    // The modem still waits for the pager's carrier, so the "A" of the
    // hang-up may end the call and leave the rest of it as no command.
    EXPECT_TRUE(heard[6] == "ATH0" || heard[6] == "TH0") << heard[6];

    // The page is the header with the time at which it was made: after the
    // probe and its hang-up, before the first register query.
    const auto ring = monitor.Find("Ringing Detected, Waiting to Dial");
    const auto probe = monitor.Find(">> ATX4DT\\r");
    const auto probeHangUp = monitor.FindAfter(">> ATX4DT\\r", ">> ATH0\\r");
    const auto firstQuery = monitor.Find(">> ATS8?\\r");
    const auto dialled = monitor.Find("Number Dialed !");
    const auto hangUp = monitor.FindAfter("Number Dialed !", ">> ATH0\\r");
    const auto watching = monitor.Find("Waiting for calls");
    ASSERT_TRUE(ring && probe && probeHangUp && firstQuery && dialled && hangUp && watching)
        << monitor.Stdout();
    const std::vector<std::string> pages = modem.Pages();
    ASSERT_EQ(pages.size(), 1u);
    const QRegularExpression header(QStringLiteral("^\\[(\\d\\d) (\\d\\d)\\]$"));
    const auto page = header.match(QString::fromStdString(pages[0]));
    ASSERT_TRUE(page.hasMatch()) << pages[0];
    const int minute = page.captured(1).toInt() * 60 + page.captured(2).toInt();
    // Between the header and the first query stand three clearing reads (the
    // header's own, the query's and its command's); the serial waits do not
    // speed up with the clock, so each may count up to about 10 seconds here.
    EXPECT_LE(Between(minute * 60, firstQuery->second), 59 + 35) << pages[0];
    EXPECT_LE(Between(probeHangUp->second, minute * 60 + 59), 59 + 10) << pages[0];
    EXPECT_EQ(dial, "ATM1DT5550100,,,,," + page::EncodeKeypad(pages[0]));

    // When: the probe after the 299 ticks of the countdown; the hang-up once
    // the estimate E has run out, on the (E+1)-th tick of the wait, and sent
    // after the exchange's clearing read; the watch again after the 299 ticks
    // of the wait. The upper bounds leave room for exchanges that take
    // longer on the sped-up clock.
    const int estimate = page::EstimateDialSeconds(
        {LoggedRegister(monitor, 8), LoggedRegister(monitor, 11), LoggedRegister(monitor, 6)},
        dial);
    ASSERT_GT(estimate, 4);
    EXPECT_GE(Between(ring->second, probe->second), 298);
    EXPECT_LE(Between(ring->second, probe->second), 310);
    EXPECT_GE(Between(dialled->second, hangUp->second), estimate + 1) << monitor.Stdout();
    EXPECT_LE(Between(dialled->second, hangUp->second), estimate + 1 + 15) << monitor.Stdout();
    EXPECT_GE(Between(dialled->second, watching->second), 298);
    EXPECT_LE(Between(dialled->second, watching->second), 299 + 40);

    // A Test Dial from outside sends what the dial step left, encoded again.
    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 0) << client.Stderr();
    EXPECT_NE(client.Stdout().find("test page"), std::string::npos) << client.Stdout();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.Pages().size() == 2; }, kPatienceMs));
    std::string digits;
    const std::string prefix = "ATM1DT5550100,,,,,";
    std::copy_if(dial.begin() + static_cast<std::ptrdiff_t>(prefix.size()), dial.end(),
                 std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
    EXPECT_EQ(modem.CommandTexts().back(), prefix + digits + "#");

    // The history, read while the monitor runs.
    Lumido history({"--history=all"});
    EXPECT_EQ(history.WaitForExit(), 0) << history.Stderr();
    const std::vector<std::string> rows = {
        "  Probe      dial tone\n", "  Page       \"" + pages[0] + "\" dialled " + dial + "\n",
        "  Test Dial  \"" + digits + "\" dialled " + prefix + digits + "#\n"};
    for (const std::string& row : rows)
        EXPECT_NE(history.Stdout().find(row), std::string::npos) << row << history.Stdout();

    EXPECT_EQ(monitor.Stdout().find("Till Dialing"), std::string::npos)
        << "no live line when the output is no terminal";
    EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
    const std::string reset = modem.CommandTexts().back();
    EXPECT_TRUE(reset == "ATZ" || reset == "TZ") << reset;
    EXPECT_TRUE(monitor.Find("Closing"));
    EXPECT_TRUE(monitor.Find(">> ATZ\\r")) << monitor.Stdout();
}

TEST(Monitor, OnTheBuiltInModemATestDialSendsTheConfiguredMessage) {
    ASSERT_TRUE(DefaultPinStore().Store("97531"));
    WriteSettings("[Tarvox]\nCreditCardNumber=4111\nWait2=,\nNumber=5550100\nMessage=5678\n");

    Lumido monitor({"--headless", "--simulate", "--verbose"});
    ASSERT_TRUE(monitor.WaitFor("is open", true)) << monitor.Stderr();

    Lumido nothing({"--send-command", "101"});
    EXPECT_EQ(nothing.WaitForExit(), 0) << nothing.Stderr();
    Lumido other({"--send-command", "2"});
    EXPECT_EQ(other.WaitForExit(), 1);
    EXPECT_NE(other.Stderr().find("does not take command 2"), std::string::npos) << other.Stderr();

    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 0) << client.Stderr();
    ASSERT_TRUE(monitor.WaitFor(">> ATM1DT4111[PIN],5550100,,,,,5678#\\r"))
        << monitor.Stdout() << monitor.Stderr();

    // The simulated pager shows the page once the modem has dialled it.
    ASSERT_TRUE(monitor.WaitFor("Pager received: 5678")) << monitor.Stdout();
    EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
    const auto dialled = monitor.Find(">> ATM1DT4111[PIN],5550100,,,,,5678#\\r");
    const auto reset = monitor.Find(">> ATZ\\r");
    ASSERT_TRUE(reset) << monitor.Stdout();
    EXPECT_GE(Between(dialled->second, reset->second), 0);
    EXPECT_EQ(monitor.Stdout().find("97531"), std::string::npos);
    EXPECT_EQ(monitor.Stderr().find("97531"), std::string::npos);
}

TEST(Monitor, WithoutATerminalThePinIsLeftEmptyWithAWarning) {
    DefaultPinStore().Store("");
    WriteSettings("[Tarvox]\nCreditCardNumber=4111\n");
    Lumido monitor({"--headless", "--simulate"});
    ASSERT_TRUE(monitor.WaitFor("is open", true)) << monitor.Stderr();
    EXPECT_NE(monitor.Stderr().find("no terminal"), std::string::npos) << monitor.Stderr();
    EXPECT_EQ(monitor.Terminate(), 0);
}

// A terminal for the monitor's standard input: the test types on its other end.
class Terminal {
  public:
    Terminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            char name[128];
            if (::ptsname_r(m_master, name, sizeof name) == 0)
                m_slave = name;
        }
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal() {
        if (m_master >= 0)
            ::close(m_master);
    }
    const std::string& Path() const { return m_slave; }
    void Type(const std::string& text) {
        [[maybe_unused]] const ssize_t n = ::write(m_master, text.data(), text.size());
    }
    // What the terminal has shown (its echo).
    std::string Shown() {
        std::string out;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(m_master, buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

  private:
    int m_master = -1;
    std::string m_slave;
};

TEST(Monitor, APinTypedAtTheTerminalIsNotShownAndIsUsed) {
    DefaultPinStore().Store("");
    WriteSettings("[Tarvox]\nCreditCardNumber=4111\nWait2=,\nNumber=5550100\n");
    Terminal terminal;
    ASSERT_FALSE(terminal.Path().empty());
    Lumido monitor({"--headless", "--simulate", "--verbose"}, terminal.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.Stderr().find("PIN") != std::string::npos; },
                                kPatienceMs))
        << monitor.Stderr();
    QTest::qWait(1000);  // the prompt turns the echo off just after it is shown
    EXPECT_FALSE(monitor.Find("is open", true)) << "the port opens after the answer";
    terminal.Type("8642\n");
    ASSERT_TRUE(monitor.WaitFor("is open", true)) << monitor.Stderr();
    EXPECT_EQ(terminal.Shown().find("8642"), std::string::npos) << "typed without echo";

    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 0) << client.Stderr();
    ASSERT_TRUE(monitor.WaitFor(">> ATM1DT4111[PIN],5550100,,,,,1234#\\r"))
        << monitor.Stdout() << monitor.Stderr();
    EXPECT_EQ(monitor.Terminate(), 0);
    EXPECT_EQ(monitor.Stdout().find("8642"), std::string::npos);
    EXPECT_EQ(monitor.Stderr().find("8642"), std::string::npos);
}

TEST(Monitor, OnATerminalTheCountdownsShowOnALiveLine) {
    WriteSettings("[Tarvox]\n");
    Terminal terminal;
    ASSERT_FALSE(terminal.Path().empty());
    Lumido monitor({"--headless", "--simulate"}, {}, terminal.Path());
    std::string shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown += terminal.Shown();
            return shown.find("Till Dialing 296") != std::string::npos;
        },
        kPatienceMs))
        << shown << monitor.Stderr();
    // Each count overwrites the line it is on; the status has a line of its own.
    EXPECT_NE(shown.find(" Ringing Detected, Waiting to Dial\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\033[KTill Dialing 297"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Till Dialing 297\r\n"), std::string::npos) << shown;
    EXPECT_EQ(monitor.Terminate(), 0);
}

TEST(CommandLine, OptionsAndTheirMistakes) {
    struct Case {
        QStringList args;
        int exitCode;
        std::string out;  // expected in standard output
        std::string err;  // expected in standard error
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: lumido", ""},
        {{"--version"}, 0, "lumido " LUMIDO_VERSION, ""},
        {{"--bogus"}, 2, "", "unknown option '--bogus'"},
        {{"--headless=yes"}, 2, "", "takes no value"},
        {{"--simulate=maybe"}, 2, "", "'novoicemail' or 'voicemail'"},
        {{"--send-command"}, 2, "", "needs a command number"},
        {{"--send-command", "x"}, 2, "", "from 0 to 65535"},
        {{"--send-command=70000"}, 2, "", "from 0 to 65535"},
        {{"--test-dial", "--headless"}, 2, "", "cannot be combined"},
        {{"--test-dial", "--send-command=101"}, 2, "", "cannot be used together"},
        {{"--test-dial"}, 1, "", "No monitor is running"},
        {{"notes.txt", "--send-command=101"}, 1, "", "No monitor is running"},
        {{"--history=0"}, 2, "", "a number of events or 'all'"},
        {{"--history", "--headless"}, 2, "", "cannot be combined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Lumido run(c.args);
        EXPECT_EQ(run.WaitForExit(), c.exitCode);
        EXPECT_NE(run.Stdout().find(c.out), std::string::npos) << run.Stdout();
        EXPECT_NE(run.Stderr().find(c.err), std::string::npos) << run.Stderr();
    }
}

TEST(CommandLine, TheHistoryWithoutAFileAndItsLastEventsPastATornLine) {
    const std::string path = history::DefaultPath();
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".1");
    Lumido none({"--history"});
    EXPECT_EQ(none.WaitForExit(), 0);
    EXPECT_EQ(none.Stdout(), "No history yet: " + path +
                                 " does not exist. The monitor starts it at the first call, page "
                                 "or Test Dial.\n");

    CHistoryFile file(path);
    for (int i = 0; i < 25; ++i) {
        const std::string number = std::to_string(5551000 + i);
        ASSERT_TRUE(
            file.Append({"2026-12-24 14:05:07", history::kCall, {{"number", number}}}, nullptr));
    }
    std::ofstream(path, std::ios::app) << "2026-12-24 14:06:00\tca";  // still being written
    struct Case {
        QStringList args;
        int rows;
        std::string last;
    } cases[] = {
        {{"--history"}, 20, "5551024"},
        {{"--history=3"}, 3, "5551024"},
        {{"--history=all"}, 25, "5551024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Lumido run(c.args);
        EXPECT_EQ(run.WaitForExit(), 0) << run.Stderr();
        const std::string out = run.Stdout();
        EXPECT_EQ(out.rfind("Time                 Event  Details\n", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.rows + 1) << out;
        EXPECT_NE(out.find("  Call   " + c.last + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::to_string(5551025 - c.rows) + "\n"), std::string::npos) << out;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
