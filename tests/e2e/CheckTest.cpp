// lumido --check, the built program, against the simulated modem on a
// pseudo-terminal and against ports that cannot be a modem. The cases with a
// modem run with the clock sped up ten times, as the monitor tests do.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modem/SerialCommControl.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"

namespace {

constexpr int kPatienceMs = 600000;

void WriteSettings(const std::string& ini) {
    const std::string path = CProfileStore::DefaultPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << ini;
}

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
        process.kill();
        process.waitForFinished();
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
    DefaultPinStore().Store("");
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
    EXPECT_TRUE(run.Says("  PIN         stored (")) << run.out;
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

TEST(Check, PortsThatCannotBeAModem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string file = folder + "/notes.txt";
    std::ofstream(file) << "not a modem\n";
    const std::string dangling = folder + "/modem";
    ASSERT_EQ(::symlink((folder + "/gone").c_str(), dangling.c_str()), 0);

    struct Case {
        std::string device;
        std::string reason;  // the end of the last line
    };
    const std::vector<Case> cases = {
        {folder + "/ttyUSB7", "no such device: " + folder + "/ttyUSB7"},
        {folder, folder + " is not a serial device (it is a folder)"},
        {file, file + " is not a serial device (it is a regular file)"},
        {dangling, "no such device: " + dangling + " is a broken link"},
    };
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
