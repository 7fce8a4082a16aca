// lumido --check, the built program, against the simulated modem on a
// pseudo-terminal and against ports that cannot be a modem. The cases with a
// modem run with the clock sped up ten times, as the monitor tests do.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "NoModemPorts.h"
#include "PtyFlood.h"
#include "UserSettings.h"
#include "modem/PortLocks.h"
#include "modem/SerialCommControl.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"

namespace {

constexpr int kPatienceMs = 600000;

std::string PortsFor(const std::string& device) {
    return "[Tarvox]\nNumber=5550100\n[Ports]\nCOM1=" + device + "\n";
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;

    std::string LastLine() const {
        const std::size_t end = out.find_last_not_of('\n');
        if (end == std::string::npos)
            return {};
        const std::size_t start = out.rfind('\n', end);
        return out.substr(start == std::string::npos ? 0 : start + 1,
                          end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    std::string FirstLine() const { return out.substr(0, out.find('\n')); }
    bool Says(const std::string& text) const { return out.find(text) != std::string::npos; }
};

Outcome Lumido(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(LUMIDO_BINARY), args);
    Outcome run;
    if (!process.waitForFinished(kPatienceMs)) {
        // Killed, it would leave the lock of the port it checks behind.
        const qint64 pid = process.processId();
        process.kill();
        process.waitForFinished();
        RemovePortLocksOf(pid);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

TEST(Check, AnAnsweringModemIsDescribedAndResetLast) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    modem.SetDialTone(false);
    WriteSettings(PortsFor(modem.SlavePath()) + "[Tarvox]\nCreditCardNumber=41112222\n");
    ASSERT_TRUE(DefaultPinStore().Store("2222"));

    const Outcome run = Lumido({"--check"});
    (void)DefaultPinStore().Store("");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.FirstLine(), "COM1 (" + modem.SlavePath() + "): the modem answers.") << run.out;
    EXPECT_TRUE(run.Says("\"AT\" answered \"OK\"")) << run.out;
    EXPECT_TRUE(run.Says("ATI: Lumido simulated modem")) << run.out;
    EXPECT_TRUE(run.Says("S6=2 s  S8=2 s  S11=95 ms")) << run.out;
    EXPECT_TRUE(run.Says("no dial tone")) << run.out;
    EXPECT_TRUE(run.Says("the driver reports no modem lines")) << run.out;
    // The PIN's place is marked, and the PIN is nowhere, also where its
    // digits stand next to the card number's.
    EXPECT_TRUE(run.Says("ATM1DT41112222[PIN]5550100,,,,,1234#")) << run.out;
    EXPECT_TRUE(run.Says("  PIN         stored in the keyring")) << run.out;
    EXPECT_FALSE(run.Says("411122222222")) << run.out;
    // Five commas of 2 s, 27 tones of 95 ms (the prefix's A, 1 and D are
    // tones too), the dial tone's 2 s, and the 4 s of margin.
    EXPECT_TRUE(run.Says("18 s for a Test Dial")) << run.out;

    const std::vector<std::string> heard = modem.CommandTexts();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), "AT");
    EXPECT_EQ(heard.back(), "ATZ") << testing::PrintToString(heard);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "ATZ"), 1);
    // Nothing is dialled for anyone: the probe's dial carries no number.
    for (const std::string& dial : modem.DialStrings())
        EXPECT_TRUE(dial.find_first_of("0123456789") == std::string::npos) << dial;
}

// The modem's identity is whatever its firmware, or whatever sits on the
// port, says: it reaches the terminal spelt out.
TEST(Check, TheModemsAnswersArePrintedSpeltOut) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    CHayesModem::Firmware firmware;
    firmware.identity =
        "V90\x1b[2J\x1b]52;c;ZXZpbA==\x07\xc2\x9b"
        "2J\xe2\x80\xae";
    modem.SetFirmware(firmware);
    WriteSettings(PortsFor(modem.SlavePath()));

    const Outcome run = Lumido({"--check"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string shown = "V90\\x1b[2J\\x1b]52;c;ZXZpbA==\\x07\\u009b2J\\u202e";
    EXPECT_TRUE(run.Says("ATI: " + shown + "; ATI3: " + shown + "\n")) << run.out;
    for (const char* raw : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"})
        EXPECT_FALSE(run.Says(raw)) << run.out;
}

// A modem that answers late and paces its output: every question is read
// to its own result, so no answer is taken for the next question's.
TEST(Check, ALateAndPacedModemIsReadToEachResult) {
    using namespace std::chrono_literals;
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    modem.SetAnswerDelay(600ms);
    modem.SetPaced(true);
    WriteSettings(PortsFor(modem.SlavePath()));

    const Outcome run = Lumido({"--check"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(run.Says("\"AT\" answered \"OK\"")) << run.out;
    EXPECT_TRUE(run.Says("ATI: Lumido simulated modem; ATI3: Lumido simulated modem")) << run.out;
    EXPECT_TRUE(run.Says("S6=2 s  S8=2 s  S11=95 ms")) << run.out;
    EXPECT_TRUE(run.Says("the modem answers AT+VCID=?")) << run.out;
    EXPECT_EQ(
        modem.CommandTexts(),
        (std::vector<std::string>{"AT", "ATI", "ATI3", "ATS8?", "ATS11?", "ATS6?", "ATX4DT", "ATH0",
                                  "AT+VCID=?", "AT#CID=?", "AT%CCID=?", "AT*ID?", "ATZ"}));
}

// The simulated modem in each of its caller-ID families: --check finds the
// family's command and prints the InitString that turns caller ID on.
TEST(Check, TheCallerIdCommandOfEachFamilyIsFound) {
    using Format = CHayesModem::CallerIdFormat;
    struct Case {
        Format format;
        const char* initString;  // already in lumido.ini
        const char* callerId;    // the rows that --check prints
    } cases[] = {
        {Format::kVcid, "",
         "  Caller ID   the modem answers AT+VCID=?\n"
         "  Turn on     InitString=AT+VCID=1 in [Lumido] of "},
        {Format::kHashCid, "",
         "  Caller ID   the modem answers AT#CID=?\n"
         "  Turn on     InitString=AT#CID=1 in [Lumido] of "},
        {Format::kPercentCcid, "ATS0=0|at%ccid=1",
         "  Caller ID   the modem answers AT%CCID=?\n"
         "  Turn on     InitString=AT%CCID=1 (set in [Lumido] already)\n"},
        {Format::kStarId, "",
         "  Caller ID   the modem answers AT*ID?\n"
         "  Turn on     InitString=AT*ID1 in [Lumido] of "},
        {Format::kNone, "",
         "  Caller ID   no caller ID on this modem (it answers none of AT+VCID=?, AT#CID=?, "
         "AT%CCID=?, AT*ID?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callerId);
        CModemSimulator modem;
        std::string error;
        ASSERT_TRUE(modem.Start(&error)) << error;
        CHayesModem::Firmware firmware;
        firmware.callerIdFormat = c.format;
        modem.SetFirmware(firmware);
        WriteSettings(PortsFor(modem.SlavePath()) + "[Lumido]\nInitString=" + c.initString + "\n");

        const Outcome run = Lumido({"--check"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(run.Says(c.callerId)) << run.out;
        EXPECT_EQ(run.Says("Turn on"), c.format != Format::kNone) << run.out;
        // Asked, never turned on: --check leaves the modem as it found it.
        for (const std::string& command : modem.CommandTexts())
            EXPECT_EQ(command.find('='), command.find("=?")) << command;
    }
}

// A modem that answers every question 12 s late, as a slow modem does after
// its reset: each question waits for its own answer, what it still says to
// the probe is waited out, and the report says how late it answered.
TEST(Check, AModemThatAnswersSecondsLateIsKeptInStep) {
    using namespace std::chrono_literals;
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    modem.SetAnswerDelay(12s);
    WriteSettings(PortsFor(modem.SlavePath()));

    const Outcome run = Lumido({"--check"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(run.Says("\"AT\" answered \"OK\"")) << run.out;
    EXPECT_TRUE(run.Says("ATI: Lumido simulated modem; ATI3: Lumido simulated modem")) << run.out;
    EXPECT_TRUE(run.Says("S6=2 s  S8=2 s  S11=95 ms")) << run.out;
    // The probe's hang-up is answered late too: taken for the first caller-ID
    // question's answer, it would make the second one's seem an OK.
    EXPECT_TRUE(run.Says("the modem answers AT+VCID=?\n")) << run.out;
    // Seconds counted on the clock: one more when an answer came just after a
    // second began.
    const std::regex late(
        "Late +the modem answered command 1 \\(\"AT\"\\) only after 1[23] s; .*; command 10 "
        "\\(\"AT\\*ID\\?\"\\) after 1[23] s \\(the monitor waits up to 40 s");
    EXPECT_TRUE(std::regex_search(run.out, late)) << run.out;
    EXPECT_EQ(
        modem.CommandTexts(),
        (std::vector<std::string>{"AT", "ATI", "ATI3", "ATS8?", "ATS11?", "ATS6?", "ATX4DT", "ATH0",
                                  "AT+VCID=?", "AT#CID=?", "AT%CCID=?", "AT*ID?", "ATZ"}));
}

TEST(Check, ASilentModemIsNotAModem) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    modem.SetSilent(true);
    WriteSettings(PortsFor(modem.SlavePath()));

    const Outcome run = Lumido({"--check"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.LastLine(), "No modem answered on COM1 (" + modem.SlavePath() +
                                  "): no answer to \"AT\" (is the modem switched on, and is this "
                                  "its port?)")
        << run.out;
    // One question, and no reset for a modem that says nothing.
    EXPECT_EQ(modem.CommandTexts(), std::vector<std::string>{"AT"});
}

TEST(Check, TheSimulatedModemIsAModemThatAnswers) {
    WriteSettings("[Tarvox]\nNumber=5550100\n[Ports]\nCOM1=/dev/nothing-here\n");
    const Outcome run = Lumido({"--check", "--simulate"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.FirstLine().find("): the modem answers."), std::string::npos) << run.out;
    EXPECT_TRUE(run.Says("is the built-in simulated modem on /dev/pts/")) << run.out;
    EXPECT_TRUE(run.Says("ATI: Lumido simulated modem")) << run.out;
    EXPECT_TRUE(run.Says("dial tone present")) << run.out;
    EXPECT_FALSE(run.Says("/dev/nothing-here")) << run.out;
}

TEST(Check, APortThatFloodsIsNotAModem) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    WriteSettings(PortsFor(modem.SlavePath()));
    CPtyFlood flood(modem.SlavePath());
    ASSERT_TRUE(flood.Ok());
    flood.Start();
    const Outcome run = Lumido({"--check"});
    flood.Stop();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.LastLine().find("the port floods"), std::string::npos) << run.LastLine();
    // Nothing was asked of it, so no noise stands in the report as an answer.
    EXPECT_TRUE(modem.CommandTexts().empty());
    EXPECT_LT(run.out.size(), 2000u);
}

TEST(Check, PortsThatCannotBeAModem) {
    const NoModemPorts ports;
    ASSERT_TRUE(ports.Ok());
    const std::string& folder = ports.folder;
    const std::string& file = ports.file;
    const std::string& dangling = ports.dangling;

    struct Case {
        std::string device;
        std::string reason;  // the end of the last line
    };
    std::vector<Case> cases = {
        {folder + "/ttyUSB7", "no such device: " + folder + "/ttyUSB7"},
        {folder, folder + " is not a serial device (it is a folder)"},
        {file, file + " is not a serial device (it is a regular file)"},
        {dangling, "no such device: " + dangling + " is a broken link"},
    };
    // A character device that is no terminal, held open by an unrelated
    // program that happens to be called lumido: neither a port nor a monitor.
    cases.push_back(
        {"/dev/null", "/dev/null is not a serial device (it has no terminal settings)"});
    WriteSettings(PortsFor("/dev/null"));
    QProcess bystander;
    bystander.setStandardInputFile(QProcess::nullDevice());
    bystander.start(QStringLiteral(LUMIDO_BINARY), {QStringLiteral("--headless")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            bystander.waitForReadyRead(100);
            return bystander.peek(1 << 16).contains("not a serial device");
        },
        kPatienceMs));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        WriteSettings(PortsFor(c.device));
        const Outcome run = Lumido({"--check"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const std::string last = run.LastLine();
        EXPECT_EQ(last.rfind("No modem answered on COM1 (" + c.device + "): ", 0), 0u) << run.out;
        EXPECT_NE(last.find(c.reason), std::string::npos) << run.out;
        // The verdict comes first and names the same reason.
        EXPECT_NE(run.FirstLine().find(c.reason), std::string::npos) << run.out;
    }

    bystander.terminate();
    bystander.waitForFinished();

    // A NUL byte that cuts the pager's number short, and a quote not closed,
    // are said in the report, a line each.
    WriteSettings(std::string("[Tarvox]\nNumber=55\0 50199\n[Ports]\nCOM1=", 39) + file +
                  "\n[Tarvox]\nDialString=\"ATM1DT\n");
    const Outcome cut = Lumido({"--check"});
    EXPECT_TRUE(cut.Says("  Settings    The value of Number in " + CProfileStore::DefaultPath() +
                         " holds a NUL byte: it is read only up to it\n"))
        << cut.out;
    EXPECT_TRUE(cut.Says("  Settings    DialString in " + CProfileStore::DefaultPath() +
                         " has a quote that is not closed: the quote is read as part of the "
                         "value\n"))
        << cut.out;

    // Not a modem option.
    const Outcome both = Lumido({"--check", "--headless"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("cannot be combined with --headless"), std::string::npos) << both.err;
}

TEST(Check, APortHeldByAnotherProgramOrByTheMonitor) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    WriteSettings(PortsFor(modem.SlavePath()));

    {
        // Another program that has it open and locked.
        CSerialCommControl other([&](int32_t) { return modem.SlavePath(); });
        other.SetPortOpen(true);
        ASSERT_TRUE(other.PortOpen()) << other.FaultText();
        const Outcome run = Lumido({"--check"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(
            run.LastLine().find("the device is locked by process " + std::to_string(::getpid())),
            std::string::npos)
            << run.out;
        EXPECT_TRUE(modem.CommandTexts().empty());
    }

    // A running monitor: refused politely, and the monitor's port is left alone.
    QProcess monitor;
    monitor.start(QStringLiteral(LUMIDO_BINARY), {QStringLiteral("--headless")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            monitor.waitForReadyRead(100);
            return monitor.peek(1 << 16).contains("is open");
        },
        kPatienceMs));
    const Outcome run = Lumido({"--check"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.LastLine().find("a running Lumido monitor (process " +
                                  std::to_string(monitor.processId()) + ") watches this port"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(modem.CommandTexts().empty());
    monitor.terminate();
    monitor.waitForFinished();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
