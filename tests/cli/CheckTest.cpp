// --check in-process, its report read from a stream: against the simulated
// modem on a pseudo-terminal (on the sped-up clock: a check asks for about
// 40 seconds) and against ports that cannot be a modem (on the real
// clock: nothing is asked of them). The PIN comes from a store in memory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FakePinStore.h"
#include "NoModemPorts.h"
#include "PtyFlood.h"
#include "UserSettings.h"
#include "args/CommandLine.h"
#include "cli/Check.h"
#include "modem/SerialCommControl.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"

namespace {

// Each test writes a settings file, runs the check through Check() and compares the exit code, the
// report and the progress text with what its table or its modem calls for. The settings file is
// how a test chooses the port and the number, so it has to be written before Check() is called.
// Where a simulated modem stands behind the port, the commands it recorded show what was really
// asked. This pin store is shared by the tests: main makes it the default before they run, and the
// PIN test changes it and empties it again.
FakePinStore g_pins;

// Opens a new section, so it goes last in the settings text: a [Tarvox] entry written after it
// would land under [Ports].
std::string PortsFor(const std::string& device) {
    return "[Ports]\nCOM1=" + device + "\n";
}

struct Report {
    // Neither of the codes the tests expect (0 and 1), so a report that was never filled in cannot
    // pass.
    int exitCode = -1;
    std::string text;
    std::string progress;  // said before the questions

    // Without a newline in the text, find gives npos and the whole text is the line.
    std::string FirstLine() const { return text.substr(0, text.find('\n')); }
    // Newlines at the end are skipped first. For "a\nb\n\n", end is 2, start is 1 and from is 2,
    // which gives "b".
    std::string LastLine() const {
        const std::size_t end = text.find_last_not_of('\n');
        // An empty text, or one of newlines only, has no last line.
        if (end == std::string::npos)
            return {};
        const std::size_t start = text.rfind('\n', end);
        // With no newline before it the last line is also the first and starts at 0.
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        return text.substr(from, end - from + 1);
    }
    bool Says(const std::string& words) const { return text.find(words) != std::string::npos; }
};

// The progress gets a stream of its own, so a test can tell what was said before the questions
// from the report itself.
Report Check(const CheckOptions& options = {}) {
    std::ostringstream out;
    std::ostringstream progress;
    Report report;
    report.exitCode = RunCheck(out, options, &progress);
    report.text = out.str();
    report.progress = progress.str();
    return report;
}

// A modem that answers: the verdict on the first line, the rows the answers
// make, and the reset last. What is wrong besides (no pager number) stands in
// the verdict, and the modem still answers.
TEST(Check, AModemThatAnswersIsDescribedAndResetLast) {
    struct Case {
        const char* name;
        CheckOptions options;
        bool dialTone;
        std::string tarvox;
        std::string verdict;  // after "COM1 (<device>): "
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"the configured port, voice mail waiting",
         {},
         false,
         "Number=5550100\n",
         "the modem answers.",
         {"  Modem       \"AT\" answered \"OK\"\n", "ATI: Lumido simulated modem",
          "  Registers   S6=2 s  S8=2 s  S11=95 ms\n", "  Dial string ATM1DT5550100,,,,,1234#",
          "  Line        no dial tone", "the driver reports no modem lines",
          "  Caller ID   the modem answers AT+VCID=?"}},
        {"the configured port, no pager number",
         {},
         true,
         "",
         "the modem answers, but no pager number is set",
         {"  Pager       no pager number is set", "  Line        dial tone present\n"}},
        {"the built-in modem instead of the port",
         {true, true},
         true,
         "Number=5550100\n",
         "the modem answers.",
         {" is the built-in simulated modem on /dev/pts/", "  Line        no dial tone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CModemSimulator modem;
        std::string error;
        ASSERT_TRUE(modem.Start(&error)) << error;
        modem.SetDialTone(c.dialTone);
        WriteSettings("[Tarvox]\n" + c.tarvox + PortsFor(modem.SlavePath()));

        const Report report = Check(c.options);
        EXPECT_EQ(report.exitCode, 0) << report.text;
        const std::string first = report.FirstLine();
        EXPECT_EQ(first.rfind("COM1 (/dev/pts/", 0), 0u) << report.text;
        EXPECT_EQ(first.substr(first.find("): ") + 3), c.verdict) << report.text;
        for (const std::string& row : c.rows)
            EXPECT_TRUE(report.Says(row)) << row << "\n" << report.text;
        EXPECT_FALSE(report.Says("No modem answered")) << report.text;
        const std::string port = first.substr(0, first.find("): ") + 1);
        EXPECT_EQ(report.progress,
                  "lumido: asking the modem on " + port + "; this takes about 40 seconds...\n");

        const std::vector<std::string> heard = modem.CommandTexts();
        if (c.options.simulate) {
            // The port of the settings is left alone.
            EXPECT_TRUE(heard.empty()) << testing::PrintToString(heard);
            EXPECT_FALSE(report.Says(modem.SlavePath() + ")")) << report.text;
            continue;
        }
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), "AT");
        EXPECT_EQ(heard.back(), "ATZ") << testing::PrintToString(heard);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), "ATZ"), 1);
    }
}

// A modem that says nothing is no modem: one question, no reset, and the
// reason on the first and the last line.
TEST(Check, ASilentModemIsNotAModem) {
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    modem.SetSilent(true);
    WriteSettings("[Tarvox]\nNumber=5550100\n" + PortsFor(modem.SlavePath()));

    const Report report = Check();
    EXPECT_EQ(report.exitCode, 1) << report.text;
    const std::string reason =
        "no answer to \"AT\" (is the modem switched on, and is this its port?)";
    EXPECT_EQ(report.FirstLine(), "COM1 (" + modem.SlavePath() + "): no modem answered: " + reason);
    EXPECT_EQ(report.LastLine(),
              "No modem answered on COM1 (" + modem.SlavePath() + "): " + reason);
    EXPECT_TRUE(report.Says("  Modem       no answer to \"AT\" within 40 seconds\n"))
        << report.text;
    EXPECT_EQ(modem.CommandTexts(), std::vector<std::string>{"AT"});
    EXPECT_EQ(report.progress, "lumido: asking the modem on COM1 (" + modem.SlavePath() +
                                   "); this takes about 40 seconds...\n");
}

// Ports that are no modem, or that another program has: the verdict names
// the reason first and last, and nothing is asked of the modem behind them.
TEST(CheckWithoutAModem, PortsThatCannotBeAModem) {
    const NoModemPorts ports;
    ASSERT_TRUE(ports.Ok());
    const std::string& folder = ports.folder;
    const std::string& file = ports.file;
    const std::string& dangling = ports.dangling;
    // One modem serves the whole table. Its command list is looked at once, after the last case,
    // and so covers the locked and the flooded port together.
    CModemSimulator modem;
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;

    struct Case {
        std::string device;
        std::string reason;  // the verdict's reason, or how it starts
        std::string row;     // a row that says why
        // Made for the case and gone after it: another program's hold on the port.
        std::function<std::shared_ptr<void>()> hold;
    };
    const std::vector<Case> cases = {
        {folder + "/ttyUSB7",
         "no such device: " + folder + "/ttyUSB7",
         "  Device      " + folder + "/ttyUSB7 does not exist\n",
         {}},
        {folder,
         folder + " is not a serial device (it is a folder)",
         "  Device      " + folder + " is a folder\n",
         {}},
        {file,
         file + " is not a serial device (it is a regular file)",
         "  Device      " + file + " is a regular file\n",
         {}},
        {dangling,
         "no such device: " + dangling + " is a broken link",
         "  Device      " + dangling + " is a link that leads nowhere: ",
         {}},
        {"/dev/null",
         "/dev/null is not a serial device (it has no terminal settings)",
         "  Device      /dev/null is a character device without terminal settings\n",
         {}},
        {modem.SlavePath(), "the device is locked by process " + std::to_string(::getpid()),
         "  Lock        ",
         [&]() -> std::shared_ptr<void> {
             // The holder is a second control in this same process, which is why the expected
             // reason names our own process id. Its lookup gives the modem's path whatever port
             // number it is asked for.
             auto other = std::make_shared<CSerialCommControl>(
                 [path = modem.SlavePath()](int32_t) { return path; });
             other->SetPortOpen(true);
             // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a lambda
             // that returns a pointer cannot do.
             EXPECT_TRUE(other->PortOpen()) << other->FaultText();
             return other;
         }},
        {modem.SlavePath(),
         "the port floods: it sends without being asked (line noise, a modem stuck in data "
         "mode, or not a modem)",
         "  Modem       more than 512 characters arrived in 2 s before anything was asked\n",
         [&]() -> std::shared_ptr<void> {
             auto flood = std::make_shared<CPtyFlood>(modem.SlavePath());
             EXPECT_TRUE(flood->Ok());
             flood->Start();
             return flood;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device + ": " + c.reason);
        WriteSettings("[Tarvox]\nNumber=5550100\n" + PortsFor(c.device));
        Report report;
        {
            // An empty function must not be called, hence the test. The hold ends with this block,
            // so the lock of one case is released before the next opens the same device.
            const std::shared_ptr<void> held = c.hold ? c.hold() : nullptr;
            report = Check();
        }
        EXPECT_EQ(report.exitCode, 1) << report.text;
        const std::string port = "COM1 (" + c.device + ")";
        // Only the beginning is compared, since a reason in the table may be just the start of
        // what the report says.
        EXPECT_EQ(report.FirstLine().rfind(port + ": no modem answered: " + c.reason, 0), 0u)
            << report.text;
        EXPECT_EQ(report.LastLine().rfind("No modem answered on " + port + ": " + c.reason, 0), 0u)
            << report.text;
        EXPECT_TRUE(report.Says(c.row)) << report.text;
        // Keeps the report short even on the flooded port, where more than 512 characters came in.
        EXPECT_LT(report.text.size(), 2000u);
        EXPECT_EQ(report.progress, "") << "nothing is asked";
    }
    EXPECT_TRUE(modem.CommandTexts().empty()) << testing::PrintToString(modem.CommandTexts());
}

// Where the monitor's pages would get their PIN from, as an opening finds
// it, without the PIN in the report.
TEST(CheckWithoutAModem, ThePinRowSaysWhereThePinComesFrom) {
    const std::string settings = CProfileStore::DefaultPath();
    struct Case {
        const char* name;
        std::string tarvox;
        std::optional<std::string> stored;
        std::string unavailable;  // why the store cannot be read
        std::string row;
        bool fromCredentialFile = false;
    };
    const std::vector<Case> cases = {
        {"no card number", "", "2468", "",
         "not needed: no CreditCardNumber is set (the keyring is not asked)"},
        {"stored", "CreditCardNumber=4111\n", "2468", "", "stored in the keyring"},
        {"in the credential file", "CreditCardNumber=4111\n", "2468", "",
         "stored in $CREDENTIALS_DIRECTORY/lumido-pin", true},
        {"none stored", "CreditCardNumber=4111\n", std::nullopt, "",
         "none stored (none in the keyring): the monitor asks for it when it opens, or pages "
         "without it"},
        {"none stored, the file's entry", "CreditCardNumber=4111\nCreditCardPin=2468\n",
         std::nullopt, "", "CreditCardPin from " + settings + " (none in the keyring)"},
        {"the store cannot be read", "CreditCardNumber=4111\n", "2468", "the bus is gone",
         "the keyring could not be read (the bus is gone)"},
        {"the store cannot be read, the file's entry",
         "CreditCardNumber=4111\nCreditCardPin=2468\n", "2468", "the bus is gone",
         "the keyring could not be read (the bus is gone); CreditCardPin from " + settings +
             " stands in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_pins.m_pin = c.stored;
        g_pins.unavailable = c.unavailable;
        g_pins.fromCredentialFile = c.fromCredentialFile;
        WriteSettings("[Tarvox]\nNumber=5550100\n" + c.tarvox + PortsFor("/dev/lumido-none"));
        const Report report = Check();
        EXPECT_EQ(report.exitCode, 1) << report.text;
        EXPECT_TRUE(report.Says("\n  PIN         " + c.row + "\n")) << report.text;
        EXPECT_FALSE(report.Says("2468")) << report.text;
    }
    g_pins.m_pin.reset();
    g_pins.unavailable.clear();
    g_pins.fromCredentialFile = false;
}

// Our own keys that read otherwise than written are Settings rows, beside
// those of [Tarvox].
TEST(CheckWithoutAModem, LumidoValuesThatReadOtherwiseAreSettingsRows) {
    const std::string settings = CProfileStore::DefaultPath();
    WriteSettings("[Tarvox]\nNumber=5550100\n[Lumido]\nOnEventTimeout=40000\nRetries=x\n" +
                  PortsFor("/dev/lumido-none"));
    const Report report = Check();
    EXPECT_TRUE(report.Says("\n  Settings    OnEventTimeout=40000 in [Lumido] of " + settings +
                            " is more than 3600: it reads as 3600\n"))
        << report.text;
    EXPECT_TRUE(report.Says("\n  Settings    Retries=x in [Lumido] of " + settings +
                            " is not a number: it reads as the default, 0\n"))
        << report.text;
}

// What the documents say a check takes is what the program tells the user
// before it asks: one figure, so that a change of the questions cannot leave
// the text behind.
TEST(CheckWithoutAModem, TheDocumentsSayHowLongACheckTakes) {
    const char* source = std::getenv("LUMIDO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::vector<std::pair<std::string, std::string>> texts = {{"--help", UsageText()}};
    for (const char* file : {"README.md", "data/lumido.1.in", "data/Lumido.hlp"}) {
        std::ifstream in(std::string(source) + "/" + file);
        ASSERT_TRUE(in) << file;
        texts.emplace_back(file, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    for (auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        // A line break may fall between any two words.
        std::replace(text.begin(), text.end(), '\n', ' ');
        text.erase(std::unique(text.begin(), text.end(),
                               [](char a, char b) { return a == ' ' && b == ' '; }),
                   text.end());
        EXPECT_NE(text.find(kCheckTakes), std::string::npos);
        EXPECT_EQ(text.find("minute and a half"), std::string::npos);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Has to come before the tests run, so that no check looks for its PIN in a real keyring.
    SetDefaultPinStore(g_pins);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
