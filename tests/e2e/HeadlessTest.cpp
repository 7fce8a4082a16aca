// The built program, headless, against a simulated modem on a pseudo-terminal.
// The Monitor tests run with the clock sped up ten times (for this program and
// every program that it starts, on one shared clock), so that a whole cycle of
// about ten minutes passes in about one; times given here are sped-up ones.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "StoppedKeyring.h"
#include "UserSettings.h"
#include "modem/PortLocks.h"
#include "page/Composition.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"
#include "watch/CommandSocket.h"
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

// The lumido program, run with the given arguments.
class Lumido {
  public:
    explicit Lumido(
        const QStringList& args, const std::string& stdinPath = {},
        const std::string& stdoutPath = {},
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        m_process.setProcessEnvironment(environment);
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
    // A monitor still running at the end of a case is killed; the port's
    // lock file it leaves is removed too, so the suite leaves no stale lock
    // files behind on the machine.
    ~Lumido() {
        if (m_process.state() != QProcess::NotRunning) {
            const qint64 pid = m_process.processId();
            m_process.kill();
            m_process.waitForFinished();
            RemovePortLocksOf(pid);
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
    // Sends it a signal, as a terminal or a service manager would.
    void Signal(int signo) { ::kill(static_cast<pid_t>(m_process.processId()), signo); }
    int WaitForExit(int patienceMs = kPatienceMs) {
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, patienceMs))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    const std::string& Stdout() const { return m_stdout; }
    const std::string& Stderr() const { return m_stderr; }
    qint64 Pid() const { return m_process.processId(); }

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
    const std::string& dial = heard[5];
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
    // The bounds stay well short of the countdown's 299 s, so that a header
    // of the ring's time fails, while a stall of the machine (each real
    // second is ten here) does not.
    EXPECT_LE(Between(minute * 60, firstQuery->second), 200) << pages[0];
    EXPECT_LE(Between(probeHangUp->second, minute * 60 + 59), 200) << pages[0];
    EXPECT_EQ(dial, "ATM1DT5550100,,,,," + page::EncodeKeypad(pages[0]));

    // When: the probe after the 299 ticks of the countdown; the hang-up once
    // the estimate E has run out, on the (E+1)-th tick of the wait, and sent
    // after the exchange's clearing read; the watch again after the 299 ticks
    // of the wait. The upper bounds only tell a count from twice its length
    // (or the hang-up from the wait's end), so that a stall of a few real
    // seconds, ten times as long on this clock, cannot break them.
    const int estimate = page::EstimateDialSeconds(
        {LoggedRegister(monitor, 8), LoggedRegister(monitor, 11), LoggedRegister(monitor, 6)},
        dial);
    ASSERT_GT(estimate, 4);
    EXPECT_GE(Between(ring->second, probe->second), 298);
    EXPECT_LT(Between(ring->second, probe->second), 2 * 299);
    EXPECT_GE(Between(dialled->second, hangUp->second), estimate + 1) << monitor.Stdout();
    EXPECT_LT(Between(dialled->second, hangUp->second), 299) << monitor.Stdout();
    EXPECT_GE(Between(dialled->second, watching->second), 298);
    EXPECT_LT(Between(dialled->second, watching->second), 2 * 299);
    // The pager took the tones; the modem still waited for its carrier when
    // the hang-up came.
    EXPECT_TRUE(monitor.Find("Page result: no answer before the hang-up (delivered)"))
        << monitor.Stdout();

    // A Test Dial from outside after the dial step pages the configured
    // Message (the default), not the header that the dial step left.
    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 0) << client.Stderr();
    EXPECT_NE(client.Stdout().find("test page"), std::string::npos) << client.Stdout();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modem.Pages().size() == 2; }, kPatienceMs));
    EXPECT_EQ(modem.CommandTexts().back(), "ATM1DT5550100,,,,,1234#");

    // The history, read while the monitor runs.
    Lumido history({"--history=all"});
    EXPECT_EQ(history.WaitForExit(), 0) << history.Stderr();
    // A line without caller ID: the cycle's start is a record of its own,
    // and its call an unknown caller's once the report window is over.
    const std::vector<std::string> rows = {
        "  Ring        the countdown to the page started\n",
        "  Call        unknown number\n",
        "  Probe       dial tone\n",
        "  Voice mail  no voice mail\n",
        "  Page        \"" + pages[0] + "\" dialled " + dial + "\n",
        "  Test Dial   \"1234\" dialled ATM1DT5550100,,,,,1234#\n"};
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

// A busy service: the wait ends with the result, and with Retries=1 the same
// dial string goes out again, with no new probe, and reaches the pager.
TEST(Monitor, ABusyServiceIsPagedOnTheSecondAttempt) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    ASSERT_TRUE(modem.SetDialResult("BUSY"));
    WriteSettings(
        "[Tarvox]\nNumber=5550100\n[Lumido]\nRetries=1\n[Ports]\nCOM1=" + modem.SlavePath() + "\n");

    Lumido monitor({"--headless"});
    ASSERT_TRUE(monitor.WaitFor("COM1 (" + modem.SlavePath() + ") is open")) << monitor.Stderr();
    modem.Ring(1);
    ASSERT_TRUE(monitor.WaitFor("Page result: BUSY (not delivered)")) << monitor.Stdout();
    EXPECT_TRUE(modem.Pages().empty());
    // The far end is free again before the retry dials.
    modem.SetDialResult("");
    const std::string again = "The page is dialled again at the end of the wait: attempt 2 of 2";
    ASSERT_TRUE(monitor.WaitFor(again)) << monitor.Stdout();
    ASSERT_TRUE(monitor.WaitFor("Waiting for calls")) << monitor.Stdout();
    EXPECT_TRUE(monitor.FindAfter(again, "Page result: no answer before the hang-up (delivered)"))
        << monitor.Stdout();
    EXPECT_EQ(modem.Pages().size(), 1u);

    const std::vector<std::string> dials = modem.DialStrings();
    ASSERT_EQ(dials.size(), 3u) << testing::PrintToString(dials);  // the probe's and two pages
    EXPECT_EQ(dials[1], dials[2]);
    const std::vector<std::string> heard = modem.CommandTexts();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "ATX4DT"), 1);

    Lumido history({"--history=all"});
    EXPECT_EQ(history.WaitForExit(), 0) << history.Stderr();
    for (const std::string row : {"  BUSY, not delivered (attempt 1), dialled again at the end of "
                                  "the wait\n",
                                  "  no answer before the hang-up, delivered (attempt 2)\n"})
        EXPECT_NE(history.Stdout().find(row), std::string::npos) << row << history.Stdout();
    EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
}

// The shipped lumido-push against a local HTTP receiver standing in for a
// push service: one message for the call, one for voice mail, one for the
// page's result, whoever called and whether or not a pager is set.
TEST(Phone, EachCallReachesThePhoneOnceWithItsVoiceMailAndItsResult) {
    struct Message {
        std::string title, priority, text;
    };
    struct Case {
        const char* name;
        std::string lumido;  // more of [Lumido]
        bool pager;
        const char* pushArgs;  // before the URL
        std::vector<Message> want;
    };
    const std::vector<Case> cases = {
        {"a busy service",
         "",
         true,
         "",
         {{"Lumido call", "default", "Call from 5551234 (A CALLER)"},
          {"Lumido voicemail", "default", "No voice mail"},
          {"Lumido result", "high", "Page not delivered: BUSY (attempt 1)"}}},
        {"a caller that NeverPage holds back, pushed with --held",
         "NeverPage=5551234\n",
         true,
         "--held ",
         {{"Lumido call", "min", "Call from 5551234 (A CALLER)"},
          {"Lumido voicemail", "min", "No voice mail"}}},
        {"a caller that NeverPage holds back", "NeverPage=5551234\n", true, "", {}},
        {"no pager number",
         "",
         false,
         "",
         {{"Lumido call", "default", "Call from 5551234 (A CALLER)"},
          {"Lumido voicemail", "default", "No voice mail"}}},
    };
    const std::string push = std::string(LUMIDO_SOURCE_DIR) + "/data/examples/lumido-push";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string received = dir.filePath(QStringLiteral("received")).toStdString();
        const std::string portFile = dir.filePath(QStringLiteral("port")).toStdString();
        QProcess receiver;
        receiver.start(QStringLiteral("python3"),
                       {QStringLiteral(LUMIDO_SOURCE_DIR "/tests/receivers/http-receiver.py"),
                        QString::fromStdString(received), QString::fromStdString(portFile)});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return std::filesystem::exists(portFile); }, kPatienceMs));
        std::string port;
        std::ifstream(portFile) >> port;

        CModemSimulator modem;
        std::string error;
        ASSERT_TRUE(modem.Start(&error)) << error;
        modem.SetCallerId("5551234", "A CALLER");
        ASSERT_TRUE(modem.SetDialResult("BUSY"));
        const std::string history = dir.filePath(QStringLiteral("history")).toStdString();
        WriteSettings(std::string("[Tarvox]\n") + (c.pager ? "Number=5550100\n" : "") +
                      "[Lumido]\nInitString=AT+VCID=1\nOnEvent=" + push + " " + c.pushArgs +
                      "http://127.0.0.1:" + port + "/lumido\n" + c.lumido +
                      "[Ports]\nCOM1=" + modem.SlavePath() + "\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path());
        {
            Lumido monitor({"--headless"}, {}, {}, env);
            ASSERT_TRUE(monitor.WaitFor("COM1 (" + modem.SlavePath() + ") is open"))
                << monitor.Stderr();
            EXPECT_EQ(monitor
                          .Find("no pager number: calls and voice mail are reported, nothing is "
                                "dialled")
                          .has_value(),
                      !c.pager)
                << monitor.Stdout();
            // The ring once caller ID is on, which may be after the opening.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const std::vector<std::string> heard = modem.CommandTexts();
                    return std::find(heard.begin(), heard.end(), "AT+VCID=1") != heard.end();
                },
                kPatienceMs));
            modem.Ring(2);
            ASSERT_TRUE(monitor.WaitFor("Waiting for calls")) << monitor.Stdout();
            // The result is said when the modem says it, before the hang-up
            // that comes seconds later, not at the end of the wait.
            if (c.pager && c.lumido.empty()) {
                EXPECT_TRUE(monitor.FindAfter("Page result: BUSY (not delivered)", "Hanging up")
                                .has_value())
                    << monitor.Stdout();
            }
            // The close waits for the programs still running.
            EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
        }
        const std::vector<std::string> dials = modem.DialStrings();
        EXPECT_EQ(dials.size(), c.pager && c.lumido.empty() ? 2u : 1u)
            << testing::PrintToString(dials);  // the probe's, and a page when one is due
        receiver.kill();
        receiver.waitForFinished();

        std::vector<Message> got;
        std::ifstream in(received);
        for (std::string line; std::getline(in, line);) {
            Message m;
            const std::size_t a = line.find('\t');
            const std::size_t b = line.find('\t', a + 1);
            m.title = line.substr(0, a);
            m.priority = line.substr(a + 1, b - a - 1);
            m.text = line.substr(b + 1);
            got.push_back(m);
        }
        // Programs run side by side: the voice mail and the result come
        // seconds apart and may arrive in either order.
        ASSERT_EQ(got.size(), c.want.size());
        for (const Message& w : c.want) {
            const bool found = std::any_of(got.begin(), got.end(), [&w](const Message& m) {
                return m.title == w.title && m.priority == w.priority &&
                       m.text.find(w.text) != std::string::npos;
            });
            EXPECT_TRUE(found) << w.title << " " << w.priority << " " << w.text;
        }
        // The history keeps them in the order they happened.
        Lumido log({"--history=all"}, {}, {}, env);
        EXPECT_EQ(log.WaitForExit(), 0) << log.Stderr();
        const std::string& rows = log.Stdout();
        const std::size_t call = rows.find("  Call ");
        const std::size_t voicemail = rows.find("  Voice mail ");
        ASSERT_NE(call, std::string::npos) << rows;
        ASSERT_NE(voicemail, std::string::npos) << rows;
        EXPECT_LT(rows.find("  Ring "), call) << rows;
        EXPECT_LT(rows.find("  Probe "), voicemail) << rows;
        EXPECT_LT(call, voicemail) << rows;
        if (c.pager && c.lumido.empty()) {
            EXPECT_LT(rows.find("  Page "), rows.find("  Result ")) << rows;
        }
    }
}

// A stop while the line is kept after the page, or in the rest of the wait
// after the hang-up: the page's result is kept, from what the modem said
// before the close, and the page is not dialled again. Thirty pauses keep
// the line for over a minute, so the stop comes well before the hang-up.
TEST(Monitor, AStopInThePagesWaitKeepsItsResult) {
    const struct {
        const char* name;
        const char* dialResult;  // empty: the tones go out and nothing comes
        const char* stopAt;
        std::string row;
    } cases[] = {
        {"keeping the line", "", "Keeping the line for ",
         "cut off by the close, not delivered (attempt 1), not dialled again: the monitor "
         "closed"},
        {"after a busy service's hang-up", "BUSY", "Hanging up",
         "not sent: the monitor was closing, not delivered (attempt 2), not dialled again: the "
         "monitor closed"},
        {"after a hang-up with no answer", "", "Hanging up",
         "no answer before the close, delivered (attempt 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(history::DefaultPath());
        CModemSimulator modem;
        std::string error;
        ASSERT_TRUE(modem.Start(&error)) << error;
        ASSERT_TRUE(modem.SetDialResult(c.dialResult));
        WriteSettings("[Tarvox]\nNumber=5550100\nWait3=" + std::string(30, ',') +
                      "\n[Lumido]\nRetries=1\n[Ports]\nCOM1=" + modem.SlavePath() + "\n");
        Lumido monitor({"--headless"});
        ASSERT_TRUE(monitor.WaitFor("COM1 (" + modem.SlavePath() + ") is open"))
            << monitor.Stderr();
        modem.Ring(1);
        ASSERT_TRUE(monitor.WaitFor(c.stopAt, true)) << monitor.Stdout();
        EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
        EXPECT_FALSE(monitor.Find("Dialling the page again", true)) << monitor.Stdout();
        Lumido history({"--history=all"});
        EXPECT_EQ(history.WaitForExit(), 0) << history.Stderr();
        const std::string out = history.Stdout();
        EXPECT_NE(out.find("dialled ATM1DT5550100"), std::string::npos) << out;
        // The history ends with the page's result.
        const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
        EXPECT_NE(last.find(" Result "), std::string::npos) << out;
        EXPECT_TRUE(last.ends_with("  " + c.row + "\n")) << out;
    }
}

// What the README and the man page show of a first run (the simulated modem,
// no settings) is what such a run says: the simulated caller and how long
// the line is kept for the page.
TEST(Monitor, TheDocumentsShowWhatAFirstRunSays) {
    std::filesystem::remove(CProfileStore::DefaultPath());
    Lumido monitor({"--headless", "--simulate"});
    ASSERT_TRUE(monitor.WaitFor("Keeping the line for ", true)) << monitor.Stdout();
    EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
    const std::string out = monitor.Stdout();
    const std::size_t at = out.find("Keeping the line for ");
    const std::string keeping = out.substr(at, out.find('\n', at) - at);
    const std::string call = "Call from 5551234 (A CALLER)";
    EXPECT_NE(out.find(call), std::string::npos) << out;
    for (const char* file : {"README.md", "data/lumido.1.in"}) {
        SCOPED_TRACE(file);
        std::ifstream in(std::string(LUMIDO_SOURCE_DIR) + "/" + file);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(text.find(keeping), std::string::npos) << keeping;
        EXPECT_NE(text.find(call), std::string::npos);
    }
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
    // The reset comes after the page, not before it.
    EXPECT_TRUE(monitor.FindAfter(">> ATM1DT4111[PIN],5550100,,,,,5678#\\r", ">> ATZ\\r"))
        << monitor.Stdout();
    EXPECT_EQ(monitor.Stdout().find("97531"), std::string::npos);
    EXPECT_EQ(monitor.Stderr().find("97531"), std::string::npos);
}

// The PIN is masked where the dial string puts it, in the command and in the
// modem's echo, even where the card number ends with the PIN's first digits.
TEST(Monitor, VerboseMasksThePinAtItsPlace) {
    ASSERT_TRUE(DefaultPinStore().Store("1231"));
    WriteSettings("[Tarvox]\nCreditCardNumber=4111222233334123\nNumber=5550100\n");

    Lumido monitor({"--headless", "--simulate", "--verbose"});
    ASSERT_TRUE(monitor.WaitFor("is open", true)) << monitor.Stderr();
    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 0) << client.Stderr();
    const std::string shown = "ATM1DT4111222233334123[PIN]5550100,,,,,1234#\\r";
    ASSERT_TRUE(monitor.WaitFor(">> " + shown)) << monitor.Stdout() << monitor.Stderr();
    ASSERT_TRUE(monitor.WaitFor("<< " + shown, true)) << monitor.Stdout();
    EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
    EXPECT_EQ(monitor.Stdout().find("[PIN]231"), std::string::npos) << monitor.Stdout();
}

// What a caller, a modem or a device name sends reaches the terminal as
// text: a caller-ID report and an identity that would clear the screen, write
// the clipboard, set the title and turn the text around are shown spelt out,
// and a UTF-8 device name as it is.
TEST(Monitor, TextFromTheLineReachesTheTerminalSpeltOut) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    const std::string hostile =
        "\x1b]0;pwned\x07\xc2\x9b"
        "2J\xe2\x80\xae";
    CHayesModem::Firmware firmware;
    firmware.identity = "Modem " + hostile;
    modem.SetFirmware(firmware);
    modem.SetCallerId("555\x1b[2J\x1b]52;c;ZXZpbA==\x07", hostile + "Zo\xc3\xab");
    QTemporaryDir dir;
    const std::string link = dir.path().toStdString() + "/modem-caf\xc3\xa9";
    std::filesystem::create_symlink(modem.SlavePath(), link);
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nInitString=AT+VCID=1|ATI\n[Ports]\nCOM1=" +
                  link + "\n");

    Lumido monitor({"--headless", "--verbose"});
    ASSERT_TRUE(monitor.WaitFor("COM1 (" + link + ") is open"))
        << monitor.Stdout() << monitor.Stderr();
    ASSERT_TRUE(monitor.WaitFor("<< ATI\\r", true)) << monitor.Stdout();
    modem.Ring(2);
    ASSERT_TRUE(monitor.WaitFor("Call from ", true)) << monitor.Stdout();
    EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();

    const std::string shown = "\\x1b]0;pwned\\x07\\u009b2J\\u202e";
    EXPECT_TRUE(
        monitor.Find("Call from 555\\x1b[2J\\x1b]52;c;ZXZpbA==\\x07 (" + shown + "Zo\xc3\xab)"))
        << monitor.Stdout();
    EXPECT_TRUE(monitor.Find("Modem " + shown + "\\r\\n", true)) << monitor.Stdout();
    for (const char* raw : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"})
        EXPECT_EQ(monitor.Stdout().find(raw), std::string::npos) << monitor.Stdout();
}

// The monitor on a modem of each caller-ID family, turned on by the
// family's own InitString: the caller is read in the family's shape, and
// (once, for the family whose shape differs most) the page carries the
// caller's digits.
TEST(Monitor, EachCallerIdFamilysCallerIsReadAndPaged) {
    using Format = CHayesModem::CallerIdFormat;
    struct Case {
        Format format;
        const char* initString;
        bool page;
    } cases[] = {
        {Format::kVcid, "AT+VCID=1", false},   {Format::kVcid, "AT+VCID=2", false},
        {Format::kHashCid, "AT#CID=1", false}, {Format::kPercentCcid, "AT%CCID=1", false},
        {Format::kStarId, "AT*ID1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initString);
        CModemSimulator modem;
        std::string error;
        ASSERT_TRUE(modem.Start(&error)) << error;
        CHayesModem::Firmware firmware;
        firmware.callerIdFormat = c.format;
        modem.SetFirmware(firmware);
        modem.SetCallerId("5551234", "ALICE");
        WriteSettings(std::string("[Tarvox]\nNumber=5550100\n[Lumido]\nCallerIdInPage=1\n") +
                      "InitString=" + c.initString + "\n[Ports]\nCOM1=" + modem.SlavePath() + "\n");
        Lumido monitor({"--headless"});
        ASSERT_TRUE(monitor.WaitFor("is open", true)) << monitor.Stdout() << monitor.Stderr();
        // A ring before the modem has heard the InitString comes without
        // caller ID; on a slow machine that may be after the opening.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::vector<std::string> heard = modem.CommandTexts();
                return std::find(heard.begin(), heard.end(), c.initString) != heard.end();
            },
            kPatienceMs))
            << testing::PrintToString(modem.CommandTexts());
        modem.Ring(2);
        ASSERT_TRUE(monitor.WaitFor("Call from 5551234 (ALICE)", true)) << monitor.Stdout();
        if (c.page) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !modem.Pages().empty(); }, kPatienceMs))
                << monitor.Stdout();
            const std::string page = modem.Pages()[0];
            EXPECT_EQ(page.substr(page.size() - 8), " 5551234") << page;
        }
        EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
    }
}

TEST(Monitor, WithoutATerminalThePinIsLeftEmptyWithAWarning) {
    (void)DefaultPinStore().Store("");
    WriteSettings("[Tarvox]\nCreditCardNumber=4111\n");
    Lumido monitor({"--headless", "--simulate"});
    ASSERT_TRUE(monitor.WaitFor("is open", true)) << monitor.Stderr();
    EXPECT_NE(monitor.Stderr().find("no terminal"), std::string::npos) << monitor.Stderr();
    EXPECT_EQ(monitor.Terminate(), 0);
}

// A system service, a container or an SSH login: no session bus at all, so
// no keyring. The credential file is then the PIN, and without one the
// entry an older setup left in the file.
TEST(Monitor, WithNoSessionBusTheCredentialFileOrTheFileEntryIsThePin) {
    (void)DefaultPinStore().Store("");
    const std::filesystem::path credentials =
        std::filesystem::path(CProfileStore::DefaultPath()).parent_path() / "credentials";
    std::filesystem::create_directories(credentials);
    std::ofstream(credentials / "lumido-pin") << "97531\n";
    QProcessEnvironment noBus = QProcessEnvironment::systemEnvironment();
    noBus.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    noBus.remove(QStringLiteral("DISPLAY"));
    for (const auto& [what, ini, credential] :
         {std::tuple{"the credential file", "", true},
          std::tuple{"the file's entry", "CreditCardPin=4321\n", false}}) {
        SCOPED_TRACE(what);
        WriteSettings(std::string("[Tarvox]\nCreditCardNumber=4111\nWait2=,\nNumber=5550100\n") +
                      ini);
        QProcessEnvironment environment = noBus;
        if (credential)
            environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"),
                               QString::fromStdString(credentials.string()));
        Lumido monitor({"--headless", "--simulate", "--verbose"}, {}, {}, environment);
        ASSERT_TRUE(monitor.WaitFor("is open", true)) << monitor.Stderr();
        Lumido client({"--test-dial"});
        EXPECT_EQ(client.WaitForExit(), 0) << client.Stderr();
        ASSERT_TRUE(monitor.WaitFor(">> ATM1DT4111[PIN],5550100,,,,,1234#\\r"))
            << monitor.Stdout() << monitor.Stderr();
        EXPECT_EQ(monitor.Terminate(), 0);
        EXPECT_EQ((monitor.Stdout() + monitor.Stderr()).find("keyring"), std::string::npos)
            << monitor.Stdout() << monitor.Stderr();
    }
}

// The keyring stopped at the start: the monitor watches the line long before
// the bus gives up on the keyring, and a Test Dial after the keyring runs
// again carries its PIN, although the opening could not read it.
TEST(Monitor, AKeyringStalledAtTheStartCostsNeitherTheWatchNorThePin) {
    ASSERT_TRUE(DefaultPinStore().Store("97531"));
    WriteSettings("[Tarvox]\nCreditCardNumber=4111\nWait2=,\nNumber=5550100\n");
    std::unique_ptr<Lumido> monitor;
    {
        StoppedKeyring stopped;
        ASSERT_TRUE(stopped.Stopped());
        monitor = std::make_unique<Lumido>(QStringList{"--headless", "--simulate", "--verbose"});
        // The bus waits 25 s for the keyring, twice for one reading.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return monitor->Find("is open", true).has_value(); }, 20000))
            << monitor->Stdout() << monitor->Stderr();
        ASSERT_TRUE(monitor->WaitFor("The PIN could not be read from the keyring: ", true))
            << monitor->Stdout() << monitor->Stderr();
    }
    QTest::qWait(5000);
    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 0) << client.Stderr();
    ASSERT_TRUE(monitor->WaitFor(">> ATM1DT4111[PIN],5550100,,,,,1234#\\r"))
        << monitor->Stdout() << monitor->Stderr();
    EXPECT_EQ(monitor->Terminate(), 0);
    EXPECT_FALSE(monitor->Find("Dialled without the calling-card PIN", true)) << monitor->Stdout();
    (void)DefaultPinStore().Store("");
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
    // Whether what is typed is shown again, as the program's end sets it.
    bool Echoes() const {
        const int fd = ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        const bool read = fd >= 0 && ::tcgetattr(fd, &settings) == 0;
        if (fd >= 0)
            ::close(fd);
        return !read || (settings.c_lflag & ECHO) != 0;
    }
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
    (void)DefaultPinStore().Store("");
    WriteSettings("[Tarvox]\nCreditCardNumber=4111\nWait2=,\nNumber=5550100\n");
    Terminal terminal;
    ASSERT_FALSE(terminal.Path().empty());
    Lumido monitor({"--headless", "--simulate", "--verbose"}, terminal.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.Stderr().find("PIN") != std::string::npos; },
                                kPatienceMs))
        << monitor.Stderr();
    // The prompt turns the echo off just after it is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !terminal.Echoes(); }, kPatienceMs));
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

// The window program run with the window system's variables set as given
// (and every other one of them unset).
QProcess* StartWindowProgram(const QStringList& variables, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    for (const QString& variable : variables)
        env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    auto* process = new QProcess;
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(LUMIDO_BINARY), args + QStringList{"--simulate"});
    return process;
}

// Where no window can be opened, the window program says so in one line that
// names --headless and exits with status 1, instead of the toolkit's abort.
TEST(CommandLine, WithoutADisplayTheWindowProgramSaysSoAndExits) {
    struct Case {
        const char* name;
        QStringList variables;
        QStringList args;
        std::string says;  // found before the start, or when the platform gave up
    };
    const std::string before = "lumido: no display";
    const std::string failed = "lumido: cannot connect to the display :1999";
    const std::vector<Case> cases = {
        {"nothing set", {}, {}, before},
        {"a display that does not answer", {"DISPLAY=:1999"}, {}, failed},
        {"X11 asked for, no display", {"QT_QPA_PLATFORM=xcb"}, {}, before},
        {"Wayland asked for, no compositor",
         {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=lumido-no-such-compositor"},
         {},
         before},
        {"X11 asked for on the command line, no answer",
         {"DISPLAY=:1999"},
         {"-platform", "xcb"},
         failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QProcess> run(StartWindowProgram(c.variables, c.args));
        ASSERT_TRUE(run->waitForFinished(60000));
        const std::string err = run->readAllStandardError().toStdString();
        EXPECT_EQ(run->exitStatus(), QProcess::NormalExit) << err;
        EXPECT_EQ(run->exitCode(), 1) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
        EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    }

    // Where a window can be opened (here the offscreen platform), it starts:
    // its monitor answers the command socket.
    std::unique_ptr<QProcess> window(StartWindowProgram({"QT_QPA_PLATFORM=offscreen"}, {}));
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            QProcess client;
            client.start(QStringLiteral(LUMIDO_BINARY), {"--send-command", "101"});
            return client.waitForFinished(10000) && client.exitCode() == 0;
        },
        60000))
        << window->readAllStandardError().toStdString();
    EXPECT_EQ(window->state(), QProcess::Running);
    // Killed, it leaves the lock of its simulated modem's port behind.
    const qint64 pid = window->processId();
    window->kill();
    window->waitForFinished();
    RemovePortLocksOf(pid);
}

// The libraries a process has mapped, by file name.
std::set<std::string> MappedLibraries(qint64 pid) {
    std::set<std::string> names;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            names.insert(line.substr(slash + 1));
    }
    return names;
}

std::size_t Count(const std::filesystem::path& folder) {
    std::error_code ec;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder, ec),
                                                  std::filesystem::directory_iterator()));
}

// The monitor that runs for months, one per line, carries nothing of the
// desktop and nothing of the keyring: not at the start and not after it has
// read the PIN (through the PIN helper, whose process has ended). Idle on a
// port without modem lines it has its main thread and the line's.
TEST(Lean, TheHeadlessMonitorMapsNoDesktopOrKeyringLibrary) {
    ASSERT_TRUE(DefaultPinStore().Store("97531"));
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    WriteSettings("[Tarvox]\nNumber=5550100\n[Ports]\nCOM1=" + modem.SlavePath() + "\n");
    Lumido monitor({"--headless"});
    ASSERT_TRUE(monitor.WaitFor("COM1 (" + modem.SlavePath() + ") is open")) << monitor.Stderr();
    const std::filesystem::path proc = "/proc/" + std::to_string(monitor.Pid());
    // The PIN was read before the port opened; the helper has gone, or goes.
    const auto children = [&] {
        std::ifstream in(proc / "task" / std::to_string(monitor.Pid()) / "children");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return children().empty() && Count(proc / "task") <= 2; }, 60000))
        << "threads: " << Count(proc / "task") << ", children: " << children();
    EXPECT_EQ(monitor.Find("could not be read", true), std::nullopt) << monitor.Stdout();

    static const char* const kForbidden[] = {
        // the desktop
        "libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libEGL", "libGL", "libOpenGL",
        "libfontconfig", "libfreetype", "libharfbuzz",
        // the keyring and the session bus it brings
        "libqt6keychain", "libsecret", "libQt6DBus", "libgio", "libgcrypt"};
    // The monitor is not dumpable (the PIN stays out of core files): only
    // root may read its maps.
    if (!std::ifstream(proc / "maps"))
        GTEST_SKIP() << "cannot read " << (proc / "maps").string() << " of a process that is not "
                     << "dumpable: run as root";
    const std::set<std::string> mapped = MappedLibraries(monitor.Pid());
    ASSERT_TRUE(std::any_of(mapped.begin(), mapped.end(), [](const std::string& name) {
        return name.rfind("libQt6Core", 0) == 0;
    })) << testing::PrintToString(mapped);
    for (const std::string& name : mapped) {
        for (const char* forbidden : kForbidden)
            EXPECT_NE(name.rfind(forbidden, 0), 0u) << name;
    }
    EXPECT_LE(Count(proc / "task"), 2u);
}

// lumido installed without its window program (a server's package): a
// window cannot be had, and it says so in one line naming --headless; what
// needs no window still works.
TEST(CommandLine, WithoutTheWindowProgramLumidoSaysSoAndNamesHeadless) {
    char folder[] = "/tmp/lumido-alone.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path alone = std::filesystem::path(folder) / "lumido";
    std::filesystem::copy_file(LUMIDO_BINARY, alone);
    for (const QStringList& args : {QStringList{"--simulate"}, QStringList{}}) {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        run.setProcessEnvironment(env);
        run.start(QString::fromStdString(alone.string()), args);
        ASSERT_TRUE(run.waitForFinished(60000));
        const std::string err = run.readAllStandardError().toStdString();
        EXPECT_EQ(run.exitCode(), 1) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(std::string(folder) + "/lumido-desktop"), std::string::npos) << err;
        EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    }
    QProcess version;
    version.start(QString::fromStdString(alone.string()), {"--version"});
    ASSERT_TRUE(version.waitForFinished(60000));
    EXPECT_EQ(version.exitCode(), 0);
    std::filesystem::remove_all(folder);
}

// The command lines logged as sent after the first line that says `after`.
std::vector<std::string> SentAfter(const Lumido& monitor, const std::string& after) {
    std::vector<std::string> sent;
    bool seen = false;
    for (const OutputLine& line : monitor.Lines()) {
        if (seen && line.text.rfind(">> ", 0) == 0)
            sent.push_back(line.text.substr(3));
        seen = seen || line.text == after;
    }
    return sent;
}

// The serial port library's lock of a device, where it keeps it on this system.
std::optional<std::filesystem::path> PortLock(const std::string& device) {
    std::string name = device.substr(std::string("/dev/").size());
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : {"/var/lock", "/run/lock"}) {
        const std::filesystem::path lock = std::filesystem::path(folder) / ("LCK.." + name);
        if (std::filesystem::exists(lock))
            return lock;
    }
    return std::nullopt;
}

// A pseudo-terminal's name is given out again once it is freed, so a lock
// file left under it by a process that has gone (killed by another case, or
// by a run that crashed) is no lock of this modem's port: it is cleared
// before a case that says the port's lock is gone.
void ClearStaleLock(const std::string& device) {
    const std::optional<std::filesystem::path> lock = PortLock(device);
    if (!lock)
        return;
    long pid = 0;
    std::ifstream(*lock) >> pid;
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        std::filesystem::remove(*lock);
}

// A monitor in a Test Dial's probe on a modem of its own.
class StopDuringStep : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_modem.Start(&error)) << error;
        ClearStaleLock(m_modem.SlavePath());
        WriteSettings("[Tarvox]\nNumber=5550100\n[Ports]\nCOM1=" + m_modem.SlavePath() + "\n");
        m_monitor = std::make_unique<Lumido>(QStringList{"--headless", "--verbose"});
        ASSERT_TRUE(m_monitor->WaitFor("is open", true)) << m_monitor->Stderr();
        Lumido client({"--test-dial"});
        ASSERT_EQ(client.WaitForExit(), 0) << client.Stderr();
        ASSERT_TRUE(m_monitor->WaitFor(">> ATX4DT\\r")) << m_monitor->Stdout();
    }
    void TearDown() override {
        m_monitor.reset();
        m_modem.Stop();
    }

    void CloseWith(int signo) {
        m_monitor->Signal(signo);
        EXPECT_EQ(m_monitor->WaitForExit(), 0) << m_monitor->Stderr();
        EXPECT_EQ(SentAfter(*m_monitor, "Closing"), std::vector<std::string>{"ATZ\\r"})
            << m_monitor->Stdout();
        EXPECT_FALSE(std::filesystem::exists(monitor_command::DefaultSocketPath()));
        EXPECT_FALSE(PortLock(m_modem.SlavePath()));
        EXPECT_TRUE(m_modem.Pages().empty());
        // The history keeps what went out: a Test Dial that was never dialled.
        Lumido history({"--history=all"});
        EXPECT_EQ(history.WaitForExit(), 0) << history.Stderr();
        EXPECT_NE(
            history.Stdout().find("  Test Dial  \"1234\" not sent (the monitor was closing)\n"),
            std::string::npos)
            << history.Stdout();
    }

    CModemSimulator m_modem;
    std::unique_ptr<Lumido> m_monitor;
};

// SIGTERM (as a service manager stops it) during a step: the step ends,
// "ATZ" goes out, the port, its lock and the socket go.
TEST_F(StopDuringStep, SigtermEndsTheStepWithTheReset) {
    CloseWith(SIGTERM);
}

// A hang-up of the terminal or the session closes it the same way.
TEST_F(StopDuringStep, SighupClosesLikeSigterm) {
    CloseWith(SIGHUP);
}

// While the reset waits for a modem that no longer answers, a command is
// refused with the reason, and a second signal ends the monitor at once,
// leaving neither the port's lock nor the socket behind.
TEST_F(StopDuringStep, WhileClosingCommandsAreRefusedAndASecondSignalEndsAtOnce) {
    m_modem.SetSilent(true);
    ASSERT_TRUE(PortLock(m_modem.SlavePath())) << "the open port is locked";
    m_monitor->Signal(SIGTERM);
    ASSERT_TRUE(m_monitor->WaitFor(">> ATZ\\r")) << m_monitor->Stdout();

    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 1);
    EXPECT_NE(client.Stderr().find("The monitor is closing; the command was not taken"),
              std::string::npos)
        << client.Stderr() << client.Stdout();

    m_monitor->Signal(SIGTERM);
    EXPECT_EQ(m_monitor->WaitForExit(), 1);
    EXPECT_NE(m_monitor->Stderr().find("stopped without resetting the modem"), std::string::npos)
        << m_monitor->Stderr();
    EXPECT_FALSE(PortLock(m_modem.SlavePath()));
    EXPECT_FALSE(std::filesystem::exists(monitor_command::DefaultSocketPath()));
    EXPECT_EQ(SentAfter(*m_monitor, "Closing"), std::vector<std::string>{"ATZ\\r"});
}

// The signals' tests run on the real clock: nothing in them waits for a tick.
constexpr int kSignalPatienceMs = 60000;

// How many times `text` occurs in `in`.
std::size_t Occurrences(const std::string& in, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1))
        ++n;
    return n;
}

// `lumido --headless | head -1`: the reader of the standard output goes
// after the first line. The next line's write fails; the monitor says so
// once and goes on watching: the Test Dial that the line announced still
// reaches the modem (and writes more lines), and the close still resets it.
TEST(Signals, AClosedStandardOutputNeverStopsTheHeadlessMonitor) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    ClearStaleLock(modem.SlavePath());
    WriteSettings("[Tarvox]\nNumber=5550100\n[Ports]\nCOM1=" + modem.SlavePath() + "\n");
    char folder[] = "/tmp/lumido-pipe.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string pipePath = std::string(folder) + "/out";
    ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0) << std::strerror(errno);
    // The reader is there first, so that the monitor's end opens at once.
    const int reader = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);

    Lumido monitor({"--headless"}, {}, pipePath);
    std::string read;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            char buffer[256];
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0)
                read.append(buffer, static_cast<std::size_t>(n));
            return read.find('\n') != std::string::npos;
        },
        kSignalPatienceMs))
        << monitor.Stderr();
    EXPECT_NE(read.find("is open"), std::string::npos) << read;
    ::close(reader);

    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 0) << client.Stderr();
    const auto heard = [&](const std::string& command) {
        const std::vector<std::string> texts = modem.CommandTexts();
        return std::find(texts.begin(), texts.end(), command) != texts.end();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard("ATX4DT"); }, kSignalPatienceMs))
        << monitor.Stderr();
    EXPECT_EQ(monitor.Terminate(), 0) << monitor.Stderr();
    EXPECT_EQ(Occurrences(monitor.Stderr(), "the standard output was closed"), 1u)
        << monitor.Stderr();
    const std::string reset = modem.CommandTexts().back();
    EXPECT_TRUE(reset == "ATZ" || reset == "TZ") << reset;
    EXPECT_FALSE(PortLock(modem.SlavePath()));
    std::filesystem::remove_all(folder);
}

// The window program (lumido hands over to it; the offscreen platform here)
// with its monitor open and watching a modem of its own.
class WindowProgram {
  public:
    // tarvox: more keys of the [Tarvox] section.
    explicit WindowProgram(const std::string& tarvox = {}) {
        std::string error;
        EXPECT_TRUE(modem.Start(&error)) << error;
        ClearStaleLock(modem.SlavePath());
        WriteSettings("[Tarvox]\nNumber=5550100\n" + tarvox + "[Ports]\nCOM1=" + modem.SlavePath() +
                      "\n");
        program = std::make_unique<Lumido>(QStringList{});
    }
    // The monitor listens on its socket once its port is open.
    bool Watching() {
        return QTest::qWaitFor(
                   [] {
                       Lumido client({"--send-command", "101"});
                       return client.WaitForExit() == 0;
                   },
                   kSignalPatienceMs) &&
               PortLock(modem.SlavePath());
    }

    CModemSimulator modem;
    std::unique_ptr<Lumido> program;
};

// A logout, a service manager, `kill` or Ctrl+C: the monitor closes as its
// window's close does ("ATZ", then the port and its lock go), and the
// program ends instead of showing its main window.
TEST(Signals, EachCloseSignalResetsTheModemAndEndsTheWindowProgram) {
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(::strsignal(signo));
        WindowProgram window;
        ASSERT_TRUE(window.Watching()) << window.program->Stderr();
        window.program->Signal(signo);
        EXPECT_EQ(window.program->WaitForExit(kSignalPatienceMs), 0) << window.program->Stderr();
        const std::vector<std::string> heard = window.modem.CommandTexts();
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), "ATZ");
        EXPECT_FALSE(PortLock(window.modem.SlavePath()));
        EXPECT_FALSE(std::filesystem::exists(monitor_command::DefaultSocketPath()));
    }
}

// A signal while the PIN prompt waits, before the port opens: the monitor's
// line takes the close request before the dismissed prompt's empty answer,
// so the port is never opened, and the program ends.
TEST(Signals, ASignalAtThePinPromptEndsTheWindowProgramWithoutOpeningThePort) {
    (void)DefaultPinStore().Store("");
    WindowProgram window("CreditCardNumber=4111\n");
    // Nothing outside the program shows the prompt: it is given the time to
    // come up. A signal that comes earlier must end the program the same way.
    QTest::qWait(2000);
    window.program->Signal(SIGTERM);
    EXPECT_EQ(window.program->WaitForExit(kSignalPatienceMs), 0) << window.program->Stderr();
    EXPECT_EQ(window.modem.CommandTexts(), std::vector<std::string>{});
    EXPECT_FALSE(PortLock(window.modem.SlavePath()));
}

// While the reset waits for a modem that no longer answers, commands are
// refused with the reason, and a second signal ends the window program at
// once, leaving neither the port's lock nor the socket behind.
TEST(Signals, ASecondSignalEndsTheWindowProgramAtOnce) {
    WindowProgram window;
    ASSERT_TRUE(window.Watching()) << window.program->Stderr();
    window.modem.SetSilent(true);
    window.program->Signal(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<std::string> heard = window.modem.CommandTexts();
            return !heard.empty() && heard.back() == "ATZ";
        },
        kSignalPatienceMs));

    Lumido client({"--test-dial"});
    EXPECT_EQ(client.WaitForExit(), 1);
    EXPECT_NE(client.Stderr().find("The monitor is closing"), std::string::npos) << client.Stderr();

    window.program->Signal(SIGTERM);
    EXPECT_EQ(window.program->WaitForExit(kSignalPatienceMs), 1);
    EXPECT_NE(window.program->Stderr().find("stopped without resetting the modem"),
              std::string::npos)
        << window.program->Stderr();
    EXPECT_FALSE(PortLock(window.modem.SlavePath()));
    EXPECT_FALSE(std::filesystem::exists(monitor_command::DefaultSocketPath()));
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
        ASSERT_TRUE(file.Append({"2026-12-24 14:05:07", history::kCall, {{"number", number}}}));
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
