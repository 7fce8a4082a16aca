// The ring indicator on a port with modem lines: a pseudo-terminal with the
// simulated modem, given the lines of a real port by the preloaded shim
// (tests/support/modemlines_shim.c; main() below preloads it).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ModemLines.h"
#include "modem/CommControl.h"
#include "modem/QueuedCall.h"
#include "modem/SerialCommControl.h"
#include "sim/ModemSimulator.h"
#include "watch/WatchLine.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPatienceMs = 10000;
// Only a hang takes this long: a close, a loss or an exit that waits for the
// ring line's thread must never block.
constexpr qint64 kHangMs = 5000;
const char* const kWaiterName = "lumido-ring";

// How many times the shim's wait for a line change was entered.
int ShimWaits() {
    using Fn = int (*)();
    static const auto fn = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "lumido_modemlines_waits"));
    return fn ? fn() : -1;
}

// Blocks the calling thread (without running its event loop) until the
// ring line's thread has come back from more waits than `before`.
bool WaiterWokeSince(int before) {
    for (int i = 0; i < kPatienceMs; ++i) {
        if (ShimWaits() > before)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

std::map<pid_t, std::string> Threads() {
    std::map<pid_t, std::string> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        threads[std::stoi(entry.path().filename().string())] = name;
    }
    return threads;
}

int WaiterThreads() {
    int n = 0;
    for (const auto& [tid, name] : Threads())
        n += name == kWaiterName;
    return n;
}

// Voluntary context switches of each thread but the test's own.
std::map<pid_t, long> Switches() {
    std::map<pid_t, long> switches;
    for (const auto& [tid, name] : Threads()) {
        if (tid == ::getpid())
            continue;
        std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches[tid] = std::stol(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

// A close that hangs would hang the test program: it ends with a message.
class CHangWatch {
  public:
    explicit CHangWatch(std::string what)
        : m_thread([this, what = std::move(what)] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::milliseconds(kHangMs),
                                   [this] { return m_disarmed; })) {
                  std::fprintf(stderr, "%s did not return within %lld ms\n", what.c_str(),
                               static_cast<long long>(kHangMs));
                  std::_Exit(1);
              }
          }) {}
    ~CHangWatch() {
        {
            std::lock_guard lock(m_mutex);
            m_disarmed = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

class RingLine : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_sim.Start(&error)) << error;
        m_lines = std::make_unique<CModemLines>(m_sim.SlavePath());
        m_lines->Apply();
    }

    std::unique_ptr<CSerialCommControl> Open() {
        auto comm = std::make_unique<CSerialCommControl>(
            [path = m_sim.SlavePath()](int32_t) { return path; });
        comm->SetPortOpen(true);
        comm->SetCommEventHandler([this] { ++m_events; });
        return comm;
    }
    // Opens the port and waits until its ring line's thread waits in the kernel.
    std::unique_ptr<CSerialCommControl> OpenWaiting() {
        const int before = ShimWaits();
        auto comm = Open();
        EXPECT_TRUE(comm->PortOpen()) << comm->FaultText();
        EXPECT_TRUE(comm->WatchesRingLine());
        EXPECT_TRUE(WaiterWokeSince(before));
        return comm;
    }
    bool WaitForEvents(int n) {
        return QTest::qWaitFor([&] { return m_events >= n; }, kPatienceMs);
    }
    // A whole ring: RI up, then down once the waiter has seen it go up.
    void Ring() {
        const int before = ShimWaits();
        m_lines->SetRing(true);
        ASSERT_TRUE(WaiterWokeSince(before));
        m_lines->SetRing(false);
    }

    CModemSimulator m_sim;
    std::unique_ptr<CModemLines> m_lines;
    int m_events = 0;
};

TEST_F(RingLine, RingIndicatorAloneRaisesTheCommEventOnItsRisingEdge) {
    auto comm = OpenWaiting();
    EXPECT_EQ(WaiterThreads(), 1);

    m_lines->SetRing(true);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(comm->InBufferCount(), 0) << "a ring on the line alone, with no RING text";

    // Its end raises nothing; the next ring does.
    const int before = ShimWaits();
    m_lines->SetRing(false);
    ASSERT_TRUE(WaiterWokeSince(before));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_events, 1);
    m_lines->SetRing(true);
    ASSERT_TRUE(WaitForEvents(2));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_events, 2);
}

// A ring that begins during an exchange belongs to it and raises no comm
// event; the exchange is told that it came. While an exchange
// runs the line's event loop stands still, so the change is handled after
// it; an event loop that does run meanwhile must not raise it either.
TEST_F(RingLine, ARiseDuringAnExchangeRaisesNoEvent) {
    for (const bool loopRuns : {false, true}) {
        SCOPED_TRACE(loopRuns ? "event loop runs during the exchange" : "event loop stands still");
        m_events = 0;
        auto comm = OpenWaiting();
        {
            CExchangeScope exchange(comm.get());
            const int before = ShimWaits();
            m_lines->SetRing(true);
            ASSERT_TRUE(WaiterWokeSince(before));
            if (loopRuns)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(m_events, 0);
        // Kept for whoever ran the exchange (Lumido's own commands count it
        // as a ring once they are over), until the next exchange begins.
        EXPECT_TRUE(comm->RingLineRoseInExchange());
        { CExchangeScope quiet(comm.get()); }
        EXPECT_FALSE(comm->RingLineRoseInExchange());

        // The line still rings after it.
        const int before = ShimWaits();
        m_lines->SetRing(false);
        ASSERT_TRUE(WaiterWokeSince(before));
        m_lines->SetRing(true);
        ASSERT_TRUE(WaitForEvents(1));
        m_lines->SetRing(false);
    }
}

TEST_F(RingLine, TheWaiterEndsWhenThePortClosesOrIsLost) {
    // Closes that meet the thread at every moment of its way into the wait,
    // and one that comes just before the wait begins (the driver is told to
    // enter it late): the wake-up for that one is lost.
    for (int i = 0; i < 101; ++i) {
        const bool late = i == 100;
        if (late)
            ::setenv("LUMIDO_MODEMLINES_ENTRY_DELAY_US", "20000", 1);
        const int before = ShimWaits();
        auto comm = Open();
        ASSERT_TRUE(comm->PortOpen()) << comm->FaultText();
        if (late)
            ASSERT_TRUE(WaiterWokeSince(before));
        else
            std::this_thread::sleep_for(std::chrono::microseconds(i * 10));
        {
            CHangWatch watch("closing the port");
            comm->SetPortOpen(false);
        }
        ASSERT_EQ(WaiterThreads(), 0) << "after close " << i;
        EXPECT_FALSE(comm->WatchesRingLine());
    }
    ::unsetenv("LUMIDO_MODEMLINES_ENTRY_DELAY_US");

    auto comm = OpenWaiting();
    QSignalSpy lost(comm.get(), &CSerialCommControl::portLost);
    m_sim.HangUpLine();
    ASSERT_TRUE(lost.wait(kPatienceMs));
    EXPECT_EQ(WaiterThreads(), 0);
    EXPECT_FALSE(comm->WatchesRingLine());
}

// The line as the monitor runs it: a ring on the ring indicator starts the
// wait, and the line's end ends the waiter with it.
TEST_F(RingLine, TheLineSeesTheRingAndItsEndEndsTheWaiter) {
    for (const bool exit : {true, false}) {
        SCOPED_TRACE(exit ? "exit" : "close request");
        WatchLineOptions options;
        options.devicePath = m_sim.SlavePath();
        CWatchLine line(options);
        std::string status;
        bool closed = false;
        QObject::connect(
            &line, &CWatchLine::textsChanged,
            [&](const QString& s, const QString&, const QString&) { status = s.toStdString(); });
        QObject::connect(&line, &CWatchLine::closed, [&] { closed = true; });
        line.Start();
        ASSERT_TRUE(QTest::qWaitFor([] { return WaiterThreads() == 1; }, kPatienceMs));
        Ring();
        ASSERT_TRUE(QTest::qWaitFor([&] { return status == "Ringing Detected, Waiting to Dial"; },
                                    kPatienceMs));

        // The close request says "ATZ" first and waits for the reply.
        if (exit)
            line.exit();
        else
            line.closeRequest();
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, kPatienceMs));
        EXPECT_EQ(WaiterThreads(), 0);
    }
}

// Idle on a port with modem lines, nothing wakes: neither the line's thread
// nor the waiter's (reading the ring line every 100 ms woke it 10 times a second).
TEST_F(RingLine, IdleCostsNoWakeUp) {
#ifdef LUMIDO_TSAN
    GTEST_SKIP() << "the thread sanitizer's own thread wakes the process many times a second";
#endif
    WatchLineOptions options;
    options.devicePath = m_sim.SlavePath();
    CWatchLine line(options);
    bool open = false;
    QObject::connect(&line, &CWatchLine::portChanged, [&](bool o, const QString&) { open = o; });
    line.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return open && WaiterThreads() == 1; }, kPatienceMs));
    // Whatever the opening left behind is over.
    QTest::qWait(500);

    const std::map<pid_t, long> before = Switches();
    std::this_thread::sleep_for(3s);
    const std::map<pid_t, long> after = Switches();
    long woke = 0;
    for (const auto& [tid, n] : after) {
        const auto it = before.find(tid);
        woke += it == before.end() ? n + 1 : n - it->second;
    }
    EXPECT_LE(woke, 2) << "context switches of the other threads over 3 s";
    line.exit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line.Running(); }, kHangMs));
}

// A driver that cannot wait for the modem lines: the ring line is read every
// 100 ms as before, a ring is still one event, and the user is told once.
// One driver says so when the port opens (it cannot count the changes
// either); the other counts them, so the waiter starts, and says so only
// when the waiter asks it to wait. Drivers refuse in more than one word:
// EINVAL, ENOTTY, or the kernel's internal "no such ioctl" (515) let through.
TEST_F(RingLine, ADriverThatRefusesToWaitIsPolledAndSaysSoOnce) {
    using Refusal = CModemLines::Refusal;
    struct Case {
        Refusal refusal;
        int error;
    };
    for (const Case c : {Case{Refusal::kWaitAndCount, EINVAL}, Case{Refusal::kWaitOnly, EINVAL},
                         Case{Refusal::kWaitOnly, ENOTTY}, Case{Refusal::kWaitOnly, 515},
                         Case{Refusal::kWaitAndCount, 515}}) {
        const Refusal refusal = c.refusal;
        SCOPED_TRACE(
            std::string(refusal == Refusal::kWaitOnly ? "counts, cannot wait" : "neither") +
            ", errno " + std::to_string(c.error));
        m_events = 0;
        m_lines->Refuse(refusal, c.error);
        const int waitsBefore = ShimWaits();
        auto comm = Open();
        QSignalSpy noticed(comm.get(), &CSerialCommControl::noticed);
        ASSERT_TRUE(comm->PortOpen()) << comm->FaultText();
        ASSERT_TRUE(noticed.wait(kPatienceMs));
        EXPECT_NE(noticed[0][0].value<std::string>().find(m_sim.SlavePath()), std::string::npos);
        EXPECT_EQ(ShimWaits() > waitsBefore, refusal == Refusal::kWaitOnly)
            << "the waiter asked the driver to wait";
        EXPECT_TRUE(comm->WatchesRingLine());
        EXPECT_EQ(WaiterThreads(), 0);

        // Held up for many readings, the ring is one event: its edge counts.
        m_lines->SetRing(true);
        ASSERT_TRUE(WaitForEvents(1));
        QTest::qWait(600);
        EXPECT_EQ(m_events, 1);
        m_lines->SetRing(false);
        QTest::qWait(300);
        m_lines->SetRing(true);
        ASSERT_TRUE(WaitForEvents(2));
        m_lines->SetRing(false);

        comm->SetPortOpen(false);
        comm->SetPortOpen(true);
        ASSERT_TRUE(comm->PortOpen());
        QTest::qWait(300);
        EXPECT_EQ(noticed.count(), 1);
        comm.reset();

        // The line forwards it to its owner.
        WatchLineOptions options;
        options.devicePath = m_sim.SlavePath();
        CWatchLine line(options);
        QStringList notices;
        QObject::connect(&line, &CWatchLine::noticed, [&](const QString& t) { notices << t; });
        line.Start();
        const auto said = [&] {
            return std::count_if(notices.begin(), notices.end(), [](const QString& t) {
                return t.contains(QStringLiteral("cannot wait for the ring line"));
            });
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return said() == 1; }, kPatienceMs))
            << notices.join(QLatin1Char('\n')).toStdString();
        line.exit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !line.Running(); }, kHangMs));
    }
}

// A plain pseudo-terminal has no modem lines: nothing watches them.
TEST_F(RingLine, APortWithoutModemLinesIsNotWatched) {
    ::setenv("LUMIDO_MODEMLINES_DEVICE", "/dev/null", 1);
    auto comm = Open();
    ASSERT_TRUE(comm->PortOpen()) << comm->FaultText();
    EXPECT_FALSE(comm->WatchesRingLine());
    EXPECT_EQ(WaiterThreads(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    // The shim gives the pseudo-terminal its modem lines from the start of
    // the program: run again with it preloaded.
    if (ShimWaits() < 0) {
        ::setenv("LD_PRELOAD", LUMIDO_MODEMLINES_SHIM, 1);
        ::execv("/proc/self/exe", argv);
        std::perror("execv");
        return 1;
    }
    // Programs that the tests start go without it.
    ::unsetenv("LD_PRELOAD");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
