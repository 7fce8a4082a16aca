// The real serial path: CSerialCommControl and CModem on the real clock,
// against the simulator on a pseudo-terminal. These take real seconds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "PtyFlood.h"
#include "modem/Modem.h"
#include "modem/SerialCommControl.h"
#include "sim/ModemSimulator.h"

namespace base {
void PrintTo(const Failure& failure, std::ostream* out) {
    *out << "{kind " << static_cast<int>(failure.kind) << ", \"" << failure.detail << "\"}";
}
}  // namespace base

namespace {

using namespace std::chrono_literals;
using Kind = base::FailureKind;

// Runs the event loop for a while (the comm event and the loss arrive there).
void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or the time is up.
template <typename F>
bool SpinUntil(F done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout.count())
            return false;
        Spin(20);
    }
    return true;
}

struct Line {
    CModemSimulator sim;
    std::string path;
    std::unique_ptr<CSerialCommControl> comm;

    Line() {
        std::string error;
        EXPECT_TRUE(sim.Start(&error)) << error;
        path = sim.SlavePath();
        comm = Open(path);
    }
    std::unique_ptr<CSerialCommControl> Open(const std::string& device) {
        auto c = std::make_unique<CSerialCommControl>([device](int32_t) { return device; });
        c->SetCommPort(1);
        c->SetPortOpen(true);
        c->SetInputLen(0);
        return c;
    }
};

TEST(SerialPath, ProbeFindsTheDialTone) {
    Line line;
    ASSERT_TRUE(line.comm->PortOpen()) << line.comm->FaultText();
    CModem modem(line.comm.get());
    EXPECT_EQ(modem.ProbeDialTone(), 1);
    EXPECT_EQ(line.sim.CommandTexts(), (std::vector<std::string>{"ATX4DT", "ATH0"}));
}

TEST(SerialPath, ProbeFindsVoiceMailWaiting) {
    Line line;
    line.sim.SetDialTone(false);
    ASSERT_TRUE(line.comm->PortOpen()) << line.comm->FaultText();
    CModem modem(line.comm.get());
    EXPECT_EQ(modem.ProbeDialTone(), 0);
}

TEST(SerialPath, RegisterQueriesAndHangUp) {
    Line line;
    ASSERT_TRUE(line.comm->PortOpen()) << line.comm->FaultText();
    CModem modem(line.comm.get());
    EXPECT_EQ(modem.QueryRegister(8), 2);
    EXPECT_EQ(modem.QueryRegister(11), 95);
    EXPECT_EQ(modem.QueryRegister(6), 2);
    modem.HangUp();
    EXPECT_EQ(line.sim.CommandTexts(),
              (std::vector<std::string>{"ATS8?", "ATS11?", "ATS6?", "ATH0"}));
}

TEST(SerialPath, CharactersOutsideAnExchangeRaiseTheCommEvent) {
    Line line;
    ASSERT_TRUE(line.comm->PortOpen());
    EXPECT_FALSE(line.comm->WatchesRingLine());  // a pseudo-terminal has no modem lines
    int events = 0;
    line.comm->SetCommEventHandler([&] { ++events; });

    line.sim.Ring(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events > 0; }, 5000));
    EXPECT_EQ(events, 1);
    // The event does not consume the characters.
    EXPECT_EQ(line.comm->Input(), "\r\nRING\r\n");

    // Inside an exchange the same characters raise nothing.
    line.sim.Ring(1, 100ms);
    CModem modem(line.comm.get());
    EXPECT_EQ(modem.ReadReply(0), "\r\nRING\r\n");
    Spin(300);
    EXPECT_EQ(events, 1);
}

TEST(SerialPath, AFloodBetweenExchangesIsBoundedAndReportedOncePerBurst) {
    Line line;
    ASSERT_TRUE(line.comm->PortOpen()) << line.comm->FaultText();
    CSerialCommControl& comm = *line.comm;
    // Stated, not read from the code: the 4 KiB the port holds between
    // exchanges, and what a notice about the flood tells the user.
    constexpr int32_t kBound = 4096;
    int events = 0;
    comm.SetCommEventHandler([&] { ++events; });
    QSignalSpy discarded(&comm, &CSerialCommControl::inputDiscarded);
    CPtyFlood flood(line.path);
    ASSERT_TRUE(flood.Ok());

    // While no exchange runs, the held input never passes the bound, for
    // longer than a quiet spell: one report for the whole burst.
    flood.Start();
    int32_t most = 0;
    QElapsedTimer flooding;
    flooding.start();
    while (flooding.elapsed() < 7000) {
        Spin(20);
        most = std::max(most, comm.InBufferCount());
    }
    EXPECT_GT(flood.Written(), uint64_t(100) * kBound);  // it did flood
    EXPECT_LE(most, kBound);
    EXPECT_GT(comm.DiscardedInput(), 99 * kBound);
    EXPECT_GT(events, 0);                     // the characters still raise the comm event...
    EXPECT_EQ(comm.InBufferCount(), kBound);  // ...and are not consumed by it
    EXPECT_EQ(discarded.count(), 1);
    EXPECT_TRUE(comm.DiscardingInput());

    // During an exchange the flood belongs to the exchange: it reads past
    // the held input, drops nothing and raises no event. What it has not
    // read yet waits in the driver: the port's own buffer keeps the bound
    // too (unbounded, each small read of a trickle costs it a chunk).
    std::size_t taken = 0;
    {
        const int64_t before = comm.DiscardedInput();
        const int eventsBefore = events;
        CModem modem(line.comm.get());
        comm.BeginExchange();
        int32_t unread = 0;
        for (int i = 0; i < 50; ++i) {
            Spin(10);
            unread = std::max(unread, comm.InBufferCount());
        }
        comm.EndExchange();
        EXPECT_LE(unread, 2 * kBound) << "the held input and one buffer of the port";
        EXPECT_GT(unread, kBound);
        taken = modem.ReadReply(0).size();
        EXPECT_GT(taken, std::size_t(kBound));
        EXPECT_EQ(comm.DiscardedInput(), before);
        EXPECT_EQ(events, eventsBefore);
    }
    // The burst goes on after the exchange: still one report.
    Spin(300);
    EXPECT_EQ(discarded.count(), 1);

    // The newest characters are kept: a RING that follows the noise is
    // there, and every character that arrived was either kept or dropped.
    flood.Stop();
    const int64_t total = int64_t(flood.Written() - taken) + 8;
    line.sim.Ring(1);
    ASSERT_TRUE(
        SpinUntil([&] { return comm.DiscardedInput() + comm.InBufferCount() == total; }, 5s))
        << comm.DiscardedInput() << " dropped + " << comm.InBufferCount() << " held of " << total;
    const std::string held = comm.Input();
    EXPECT_EQ(held.size(), std::size_t(kBound));
    EXPECT_EQ(held.substr(held.size() - 8), "\r\nRING\r\n");

    // An exchange after the flood gets the modem's real reply.
    CModem modem(line.comm.get());
    EXPECT_EQ(modem.QueryRegister(11), 95);

    // Once the port has been quiet, a new burst is reported again.
    ASSERT_TRUE(SpinUntil([&] { return !comm.DiscardingInput(); }, 15s));
    EXPECT_EQ(discarded.count(), 1);
    flood.Start();
    ASSERT_TRUE(SpinUntil([&] { return discarded.count() == 2; }, 5s));
    flood.Stop();
    EXPECT_GT(discarded.at(1).at(0).toLongLong(), 0);
}

TEST(SerialPath, APortThatGoesAwayIsClosedAndReportedWithoutSpinning) {
    Line line;
    ASSERT_TRUE(line.comm->PortOpen());
    QSignalSpy lost(line.comm.get(), &CSerialCommControl::portLost);
    line.sim.HangUpLine();
    ASSERT_TRUE(lost.wait(3000));
    Spin(1000);
    // A port left open after a hang-up reports its error again and again
    // (the CPU that costs is a figure of the bench).
    EXPECT_EQ(lost.count(), 1);
    EXPECT_FALSE(line.comm->PortOpen());
    ASSERT_FALSE(line.comm->OpenResult());
    EXPECT_EQ(line.comm->OpenResult().Kind(), Kind::kLost);
    EXPECT_NE(line.comm->FaultText().find(line.path), std::string::npos);

    // Exchanges now meet a silent modem: waits still wait.
    EXPECT_EQ(line.comm->InBufferCount(), 0);
    EXPECT_EQ(line.comm->Input(), "");
    line.comm->SetOutput("ATZ\r");
    QElapsedTimer timer;
    timer.start();
    line.comm->WaitForInput(300);
    EXPECT_GE(timer.elapsed(), 250);

    // The owner can open it again once there is a device.
    CModemSimulator second;
    ASSERT_TRUE(second.Start());
    CSerialCommControl again([&](int32_t) { return second.SlavePath(); });
    again.SetPortOpen(true);
    EXPECT_TRUE(again.PortOpen()) << again.FaultText();
}

TEST(SerialPath, LossDuringAnExchangeEndsTheWaitAndIsReportedFromTheEventLoop) {
    Line line;
    ASSERT_TRUE(line.comm->PortOpen());
    QSignalSpy lost(line.comm.get(), &CSerialCommControl::portLost);
    {
        CExchangeScope exchange(line.comm.get());
        line.sim.HangUpLine();
        for (int i = 0; i < 3; ++i)
            line.comm->WaitForInput(500);
        EXPECT_FALSE(line.comm->PortOpen());
        EXPECT_EQ(lost.count(), 0);
    }
    ASSERT_TRUE(lost.wait(1000));
}

// The line hangs up in the middle of one wait of an exchange: the rest of the
// wait is slept, so that the loop of a reply's time limit around it does not
// spin through the seconds it has left. The bound on the CPU is generous: a
// spin spends all the wait's time on it, a loaded machine not half of it.
TEST(SerialPath, LossDuringAnExchangeSleepsTheRestOfTheWait) {
    Line line;
    ASSERT_TRUE(line.comm->PortOpen());
    CExchangeScope exchange(line.comm.get());
    const auto threadCpuMs = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    };
    std::thread hangUp([&] {
        std::this_thread::sleep_for(100ms);
        line.sim.HangUpLine();
    });
    const double cpuFrom = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    line.comm->WaitForInput(500);
    const qint64 wallMs = wall.elapsed();
    const double cpuMs = threadCpuMs() - cpuFrom;
    hangUp.join();
    ASSERT_FALSE(line.comm->PortOpen()) << "the line hung up during the wait";
    EXPECT_GE(wallMs, 450);
    EXPECT_LT(cpuMs, static_cast<double>(wallMs) / 2.0) << "CPU ms over " << wallMs << " ms";
}

TEST(SerialPath, ASecondOpenerFailsCleanlyAlsoThroughASymlink) {
    Line line;
    ASSERT_TRUE(line.comm->PortOpen());
    QTemporaryDir dir;
    const std::string link = dir.filePath("modem").toStdString();
    ASSERT_EQ(::symlink(line.path.c_str(), link.c_str()), 0);

    auto second = line.Open(link);
    EXPECT_FALSE(second->PortOpen());
    ASSERT_FALSE(second->OpenResult());
    EXPECT_EQ(second->OpenResult().Kind(), Kind::kBusy);
    EXPECT_NE(second->FaultText().find("busy"), std::string::npos);

    // The first one still works, and after it closes the link opens.
    line.comm->SetOutput("ATS8?\r");
    line.comm->WaitForInput(1000);
    line.sim.WaitForCommands(1, 1s);
    EXPECT_EQ(line.sim.CommandTexts(), (std::vector<std::string>{"ATS8?"}));
    line.comm->SetPortOpen(false);
    second->SetPortOpen(true);
    EXPECT_TRUE(second->PortOpen()) << second->FaultText();
}

// Opens the device in a child process, which first becomes a user who may
// not use it or leaves its terminal; the failure and the port's sentence
// come back.
enum class Opener { Us, Nobody, NoTerminal };
struct ChildOpening {
    base::Failure failure;
    std::string text;
};
ChildOpening OpenInChild(const std::string& device, Opener opener) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {{}, "pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (opener == Opener::Nobody && ::getuid() == 0 &&
            (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        if (opener == Opener::NoTerminal && ::setsid() < 0)
            ::_exit(3);
        CSerialCommControl comm([&](int32_t) { return device; });
        comm.SetPortOpen(true);
        const base::Result<void> opening = comm.OpenResult();
        const std::string report = opening ? std::string("-open")
                                           : char('0' + static_cast<int>(opening.Kind())) +
                                                 opening.Detail() + '\n' + comm.FaultText();
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::size_t end = report.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || end == std::string::npos)
        return {{}, "the child failed: " + report};
    return {{static_cast<Kind>(report[0] - '0'), report.substr(1, end - 1)},
            report.substr(end + 1)};
}

TEST(SerialPath, OpenErrorsGiveTheirReason) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("modem.txt").toStdString();
    const std::string folder = dir.filePath("modems").toStdString();
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    // A device that this user may not open.
    CModemSimulator sim;
    ASSERT_TRUE(sim.Start());
    const std::string locked = sim.SlavePath();
    ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);

    // The kind and the detail come apart from the sentence, which is made of
    // them: nobody has to read one back out of the other.
    struct Case {
        std::string path;
        Opener opener;
        base::Failure failure;
        std::string reason;  // in the text, right after the path
    };
    const Case cases[] = {
        {dir.filePath("ttyNone").toStdString(),
         Opener::Us,
         {Kind::kNotFound, "no such device"},
         ""},
        {"", Opener::Us, {Kind::kNotFound, "no device is configured"}, "No device is configured"},
        {file,
         Opener::Us,
         {Kind::kWrongKind, "not a serial device (a regular file)"},
         ": not a serial device (a regular file)"},
        {folder,
         Opener::Us,
         {Kind::kWrongKind, "not a serial device (a folder)"},
         ": not a serial device (a folder)"},
        {"/dev/null",
         Opener::Us,
         {Kind::kWrongKind, "not a serial device"},
         ": not a serial device"},
        // The terminal of a process that has none: the system's own reason.
        {"/dev/tty",
         Opener::NoTerminal,
         {Kind::kFailed, "No such device or address"},
         ": No such device or address"},
        {locked,
         Opener::Nobody,
         {Kind::kDenied, "permission denied"},
         " (serial ports usually belong to the "
         "group dialout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ChildOpening opening = OpenInChild(c.path, c.opener);
        EXPECT_EQ(opening.failure, c.failure) << opening.text;
        EXPECT_NE(opening.text.find(c.path + c.reason), std::string::npos) << opening.text;
        EXPECT_EQ(opening.text.find("No error"), std::string::npos) << opening.text;
    }
}

TEST(SerialPath, SimulatorProgramLogsEachCommandLineWithATimeStamp) {
    QTemporaryDir dir;
    const QString link = dir.filePath("modem");
    QProcess program;
    program.start(QStringLiteral(LUMIDO_MODEM_SIM),
                  {QStringLiteral("--link"), link, QStringLiteral("--voice-mail")});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(program.waitForReadyRead(5000));
    const QString first = QString::fromLocal8Bit(program.readLine()).trimmed();
    EXPECT_TRUE(first.startsWith(link + " -> /dev/")) << first.toStdString();

    CSerialCommControl comm([&](int32_t) { return link.toStdString(); });
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.PortOpen()) << comm.FaultText();
    comm.SetOutput("ATS11?\r");
    std::string reply;
    for (int i = 0; i < 20 && reply.find("OK\r\n") == std::string::npos; ++i) {
        comm.WaitForInput(100);
        reply += comm.Input();
    }
    EXPECT_EQ(reply, "ATS11?\r\r\n095\r\n\r\nOK\r\n");

    ASSERT_TRUE(program.waitForReadyRead(5000));
    const QString logged = QString::fromLocal8Bit(program.readLine()).trimmed();
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ATS11\\?$"));
    EXPECT_TRUE(stamp.match(logged).hasMatch()) << logged.toStdString();

    comm.SetPortOpen(false);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(link));  // the link goes with the program
}

TEST(SerialPath, SimulatorProgramTakesTheFirmwareOptions) {
    struct Case {
        QStringList args;
        std::string typed;
        std::string answer;
    };
    const Case cases[] = {
        {{"--profile", "strict"},
         "ATS11?\rATS8?\r",
         "ATS11?\r\r\nOK\r\nATS8?\r\r\n005\r\n\r\nOK\r\n"},
        {{"--profile", "strict", "--voice-mail"}, "ATX4DT\r", "ATX4DT\r\r\nNO DIALTONE\r\n"},
        {{"--profile", "strict", "--register", "8=3"}, "ATS8?\r", "ATS8?\r\r\n003\r\n\r\nOK\r\n"},
        {{"--no-value", "6"}, "ATS6?\r", "ATS6?\r\r\nOK\r\n"},
        {{"--numberless-dial-calls"}, "ATX4DT\rATDT1\r", "ATX4DT\rATDT1\r\r\nERROR\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QTemporaryDir dir;
        const QString link = dir.filePath("modem");
        QProcess program;
        program.start(QStringLiteral(LUMIDO_MODEM_SIM), QStringList{"--link", link} + c.args);
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(program.waitForReadyRead(5000));

        CSerialCommControl comm([&](int32_t) { return link.toStdString(); });
        comm.SetPortOpen(true);
        ASSERT_TRUE(comm.PortOpen()) << comm.FaultText();
        comm.SetOutput(c.typed);
        std::string reply;
        QElapsedTimer waited;
        waited.start();
        while (reply.size() < c.answer.size() && waited.elapsed() < 5000) {
            comm.WaitForInput(100);
            reply += comm.Input();
        }
        // Nothing more follows.
        comm.WaitForInput(300);
        reply += comm.Input();
        EXPECT_EQ(reply, c.answer);

        comm.SetPortOpen(false);
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(5000));
    }

    // Values that make no firmware.
    for (const QStringList& args :
         {QStringList{"--profile", "other"}, QStringList{"--register", "8"},
          QStringList{"--register", "8=256"}, QStringList{"--ring-every", "0"}}) {
        QProcess program;
        program.start(QStringLiteral(LUMIDO_MODEM_SIM), args);
        ASSERT_TRUE(program.waitForFinished(5000));
        EXPECT_EQ(program.exitCode(), 2) << args.join(' ').toStdString();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
