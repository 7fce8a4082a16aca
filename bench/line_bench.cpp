// line_bench: runs the monitor against the simulated modem and prints what
// watching a line costs, each figure beside its goal. Every figure is
// measured in this run, on this machine; nothing is asserted.
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Child.h"
#include "ModemLines.h"
#include "ProcStats.h"
#include "PtyFlood.h"
#include "sim/ModemSimulator.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Looked for anywhere in a line of the monitor's output. If the wording there changes, the ring
// figures turn into n/a rows after a wait of 5 s, and the floods that start with a ring end early.
const char* const kRingStatus = "Ringing Detected, Waiting to Dial";
// Marks the end of a whole dial in TickFidelity(); without it the memory row for the dial has no
// figure.
const char* const kDialedStatus = "Number Dialed !";
// Only counted, in Flood(), and shown beside the memory figure. No verdict depends on it, so a
// changed wording would show up just as "0 notices".
const char* const kDiscardNotice = "Discarding unexpected input";
// The line that the headless monitor redraws on a terminal at every tick.
const char* const kTickLine = "Till Dialing ";
// The name under /dev that the comparison daemon is given: it only opens
// devices there, by name.
const char* const kDevLink = "/dev/ttyLumidoBench";

// main() fills this from the command line and refuses to go on without `lumido` and `probeCpu`. An
// empty path for one of the other programs is allowed: its figures become n/a rows, or, for
// `portFloor`, no rows at all.
struct Options {
    std::string lumido;
    std::string probeCpu;
    std::string faketimeLib;
    std::string mgetty;
    std::string portFloor;
    std::string modemLines;
    int idleSeconds = 60;
    int floodSeconds = 60;
    int runs = 5;
    // Sets the scale to 1 instead of 10 in TickFidelity() and in the flood across the dial step,
    // which then do without libfaketime.
    bool realTicks = false;
    bool leanOnly = false;
    // Run() looks at this before `leanOnly`, so it wins when both are given.
    bool inputOnly = false;
};

// ---- the table -------------------------------------------------------------

struct Row {
    std::string figure;
    std::string measured;
    // Empty for figures that are only there for reference, such as those of mgetty and of
    // port_floor.
    std::string goal;
    std::string verdict;  // met, MISSED, n/a, or empty where no goal applies
};

// Rows in the order in which they were measured. AddRow() appends to it from the bench's own
// thread only, so it has no lock; PrintTable() reads it once at the end.
std::vector<Row> g_rows;

// The progress line goes to stderr so that stdout carries nothing but the finished table. It must
// come before the push, because the strings are moved from there.
void AddRow(std::string figure, std::string measured, std::string goal, std::string verdict) {
    std::fprintf(stderr, "  %s: %s\n", figure.c_str(), measured.c_str());
    g_rows.push_back({std::move(figure), std::move(measured), std::move(goal), std::move(verdict)});
}

// `format` must hold exactly one floating-point conversion, so counts are passed as double with
// %.0f. Texts with several numbers are put together from several calls. A result longer than 63
// characters is cut off.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Verdict(bool met) {
    return met ? "met" : "MISSED";
}

void PrintTable() {
    // The starting widths are the lengths of the headings "Figure", "Measured" and "Goal", so a
    // column is never narrower than its heading. The last column is not padded.
    std::size_t w[3] = {6, 8, 4};
    for (const Row& r : g_rows) {
        w[0] = std::max(w[0], r.figure.size());
        w[1] = std::max(w[1], r.measured.size());
        w[2] = std::max(w[2], r.goal.size());
    }
    // The `*` in the format takes an int from the argument list, hence the casts from size_t.
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d) {
        std::printf("| %-*s | %-*s | %-*s | %s |\n", int(w[0]), a.c_str(), int(w[1]), b.c_str(),
                    int(w[2]), c.c_str(), d.c_str());
    };
    line("Figure", "Measured", "Goal", "Verdict");
    // Two dashes more than the column's width, for the blank on each side of a cell.
    std::printf("|%s|%s|%s|---|\n", std::string(w[0] + 2, '-').c_str(),
                std::string(w[1] + 2, '-').c_str(), std::string(w[2] + 2, '-').c_str());
    for (const Row& r : g_rows)
        line(r.figure, r.measured, r.goal, r.verdict.empty() ? "-" : r.verdict);
    std::fflush(stdout);
}

double Ms(steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy because it sorts. `v` must not be empty: an even count reads v[n / 2 - 1]. For
// example {3, 1, 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- a simulated line ------------------------------------------------------

// A simulated modem and the settings that make the monitor use it. Every
// command line that reaches the modem is stamped on the simulator's thread
// the moment it is complete.
class CLine {
  public:
    struct Stamped {
        SteadyTime time;
        std::string text;
    };

    explicit CLine(const std::string& configHome) : m_configHome(configHome) {
        // Non-blocking so that DrainWake() returns at once when nothing was written since the last
        // drain.
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A direct connection runs the lambda on the thread that emits the signal. A queued one
        // would wait for an event loop, which main() never runs, and would stamp the command late.
        QObject::connect(
            &m_sim, &CModemSimulator::commandReceived, &m_sim,
            [this](const QDateTime&, const QString& line) {
                Record(m_commands, line.toStdString());
            },
            Qt::DirectConnection);
        QObject::connect(
            &m_sim, &CModemSimulator::pageReceived, &m_sim,
            [this](const QString& page) { Record(m_pages, page.toStdString()); },
            Qt::DirectConnection);
    }
    ~CLine() {
        // The simulator has to stop before anything else goes: its signals call Record(), which
        // uses the eventfd closed next, and the mutex and vectors that are destroyed before
        // `m_sim` because they are declared after it.
        m_sim.Stop();
        if (m_wake >= 0)
            ::close(m_wake);
    }

    // `listen` is set before the modem starts. 300 ms is used for ordinary runs and 20 ms where a
    // dial without a number should be answered almost at once.
    bool Start(std::chrono::milliseconds listen, std::string* error) {
        m_sim.SetListenTime(listen);
        if (!m_sim.Start(error))
            return false;
        // Must be set before WriteSettings(), which writes this path into the settings file.
        m_slave = m_sim.SlavePath();
        return WriteSettings(error);
    }

    // Points the settings at this line's modem again (another line of the
    // bench may have written them since).
    bool WriteSettings(std::string* error) {
        const std::filesystem::path dir = std::filesystem::path(m_configHome) / "lumido";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // Truncates, so the file holds the settings of one line at a time. Lines that share a
        // configuration home overwrite each other, and the last one written is what the next
        // monitor reads. A directory that could not be made shows up here as a stream that fails
        // to open.
        std::ofstream ini(dir / "lumido.ini", std::ios::trunc);
        ini << "[Tarvox]\nCommPort=1\nNumber=5550100\n\n[Ports]\nCOM1=" << m_slave << "\n";
        // Closed before the check because the text may still be in the stream's buffer; a full
        // disk is noticed only when it is flushed.
        ini.close();
        if (!ini) {
            *error = "cannot write the settings in " + dir.string();
            return false;
        }
        return true;
    }

    CModemSimulator& Sim() { return m_sim; }
    const std::string& Slave() const { return m_slave; }
    int WakeFd() const { return m_wake; }

    // Callers take this count before they cause something and pass it to WaitForCommand() as
    // `from`, so that commands sent earlier, at start-up for example, do not match.
    std::size_t CommandCount() {
        std::lock_guard lock(m_mutex);
        return m_commands.size();
    }
    std::size_t PageCount() {
        std::lock_guard lock(m_mutex);
        return m_pages.size();
    }

    // The first command line from index `from` on that starts with `prefix`;
    // reads the child's output meanwhile so that its pipe never fills.
    std::optional<Stamped> WaitForCommand(const std::string& prefix, std::size_t from,
                                          SteadyTime deadline, CChild& child) {
        // Each round scans, checks the deadline, waits, and drains, in that order. A command that
        // arrives after the scan leaves the eventfd readable, so the wait ends at once and the
        // next scan finds it. Because the scan comes before the deadline check, a command that
        // came during the last wait is still returned.
        for (;;) {
            {
                // Held for the scan only. Keeping it during the wait would block Record(), and the
                // simulator's thread with it.
                std::lock_guard lock(m_mutex);
                for (std::size_t i = from; i < m_commands.size(); ++i) {
                    // rfind() with position 0 can match only at the start, which makes this a test
                    // for the prefix: "ATX4DT" matches "ATX4DT;" but not "AT".
                    if (m_commands[i].text.rfind(prefix, 0) == 0)
                        return m_commands[i];
                }
            }
            if (steady_clock::now() >= deadline)
                return std::nullopt;
            // Without a match function this only collects the child's lines, so a later
            // WaitForLine() still gets to see them.
            child.WaitForLine(nullptr, deadline, m_wake);
            // Resets the eventfd. Left readable, it would end each following wait immediately and
            // the loop would spin until the deadline.
            DrainWake();
        }
    }
    std::optional<Stamped> WaitForPage(std::size_t from, SteadyTime deadline, CChild& child) {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_pages.size() > from)
                    return m_pages[from];
            }
            if (steady_clock::now() >= deadline)
                return std::nullopt;
            child.WaitForLine(nullptr, deadline, m_wake);
            DrainWake();
        }
    }

  private:
    // Runs on the simulator's thread, while the waiting methods run on the bench's thread.
    void Record(std::vector<Stamped>& into, std::string text) {
        // Taken before the lock, so that time spent waiting for the mutex does not end up in the
        // measured moment.
        const SteadyTime now = steady_clock::now();
        {
            std::lock_guard lock(m_mutex);
            into.push_back({now, std::move(text)});
        }
        // Written after the entry is in the vector: whoever wakes up from it will find the entry
        // there.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
    void DrainWake() {
        // One read returns the sum of all writes and sets the counter to 0, so three commands in a
        // row cost one wake-up and one drain. Nothing is lost by that, as the scan looks at the
        // whole vector.
        uint64_t value;
        [[maybe_unused]] const ssize_t n = ::read(m_wake, &value, sizeof value);
    }
    std::string m_configHome;
    CModemSimulator m_sim;
    std::string m_slave;
    int m_wake = -1;
    // Guards the two vectors below, which the simulator's thread fills and the bench's thread
    // reads.
    std::mutex m_mutex;
    std::vector<Stamped> m_commands;
    std::vector<Stamped> m_pages;
};

// ---- watching the port and the process -------------------------------------

// Tells the moment a device is opened by anyone.
class COpenWatch {
  public:
    // Must be constructed before the program that opens the device is started, since inotify
    // reports only what happens after the watch was added. If either call fails, the descriptor is
    // -1 and Ok() is false; Wait() may be called only when Ok() is true.
    explicit COpenWatch(const std::string& path) {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~COpenWatch() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }

    // Returns at the first batch of events, whichever process caused it. The read comes before the
    // poll, so an open that happened before the call is picked up without waiting.
    std::optional<SteadyTime> Wait(SteadyTime deadline) {
        for (;;) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // Inotify events carry no time, so the moment is the one at which the bench reads
            // them. Callers therefore call this right after the start of the child.
            if (n > 0)
                return steady_clock::now();
            // Rounded up: with 0.4 ms left, rounding down would give a time-out of 0 and the loop
            // would spin until the deadline.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            // The cap keeps the value within an int. A longer wait simply goes round the loop
            // again, as does a poll interrupted by a signal.
            pollfd fd{m_fd, POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 60000)));
        }
    }

  private:
    int m_fd = -1;
};

// The first moment after `from` at which every thread of the process is
// asleep and stays so, with no CPU time spent, over one sampling step.
std::optional<SteadyTime> WaitUntilIdle(pid_t pid, SteadyTime deadline) {
    // This is also the resolution of the result and the least time that the process has to stay
    // quiet.
    constexpr auto kStep = 2ms;
    std::optional<procstats::ProcessStats> last;
    SteadyTime lastTime{};
    while (steady_clock::now() < deadline) {
        const SteadyTime now = steady_clock::now();
        std::optional<procstats::ProcessStats> sample = procstats::Read(pid);
        // The process has ended, so it will never become idle.
        if (!sample)
            return std::nullopt;
        // Two samples in a row must show all threads asleep, the same CPU time and the same number
        // of threads. Being asleep in both is not enough, since a thread may have run and gone
        // back to sleep in between; the CPU time tells. The earlier moment is returned: with
        // samples at 100 (busy), 102 and 104 ms (both quiet) the answer is 102 ms, not 104.
        if (last && last->AllAsleep() && sample->AllAsleep() && last->RunNs() == sample->RunNs() &&
            last->threads.size() == sample->threads.size())
            return lastTime;
        last = std::move(sample);
        lastTime = now;
        SleepUntil(now + kStep);
    }
    return std::nullopt;
}

// The difference between two samples of one process, filled in by MeasureIdle(). `threads` is the
// number at the end, and the two lists name the threads that ended or started in between.
struct IdleFigures {
    double seconds = 0;
    double cpuSeconds = 0;  // /proc/<pid>/stat, in clock ticks
    double cpuMs = 0;       // schedstat, nanoseconds
    uint64_t voluntary = 0;
    uint64_t involuntary = 0;
    std::size_t threads = 0;
    std::vector<std::string> threadsEnded;
    std::vector<std::string> threadsStarted;
    // Each switch to sleep is followed by a wake-up; a thread that ended
    // woke at least once to do so, and its own count is gone with it.
    double WakeupsPerSecond() const { return double(voluntary + threadsEnded.size()) / seconds; }
};

// The bench itself sleeps for the whole time and does not read the child's output meanwhile.
// Nothing is returned when the process was gone at either sample.
std::optional<IdleFigures> MeasureIdle(pid_t pid, int seconds) {
    const std::optional<procstats::ProcessStats> before = procstats::Read(pid);
    const SteadyTime start = steady_clock::now();
    SleepUntil(start + std::chrono::seconds(seconds));
    const std::optional<procstats::ProcessStats> after = procstats::Read(pid);
    const SteadyTime end = steady_clock::now();
    if (!before || !after)
        return std::nullopt;
    IdleFigures f;
    // The time really passed, not the one asked for, so that a late wake-up of the bench does not
    // raise the rates derived from it.
    f.seconds = std::chrono::duration<double>(end - start).count();
    f.cpuSeconds = after->cpuSeconds - before->cpuSeconds;
    // Counts only threads that are in both samples. CPU time of a thread that ended in between
    // shows up in `cpuSeconds` alone, which covers the whole process.
    f.cpuMs = double(procstats::ProcessStats::RunNsBetween(*before, *after)) / 1e6;
    procstats::ProcessStats::Switches(*before, *after, &f.voluntary, &f.involuntary);
    procstats::ProcessStats::Churn(*before, *after, &f.threadsEnded, &f.threadsStarted);
    f.threads = after->threads.size();
    return f;
}

std::string MegaBytes(long kb) {
    return Format("%.1f MB", double(kb) / 1024.0);
}

// Where a mapped library comes from: libraries that only windows need, the
// keyring's libraries (the PIN store), and everything else (Qt Core, Qt
// Serial Port, the C and C++ runtimes, the program and its data).
enum class Origin { kWindows, kKeyring, kRest };

Origin OriginOf(const std::string& path) {
    // Beginnings of file names, so version numbers at the end do not matter; "libX" alone covers
    // each library whose name starts that way. A library that is in neither list is counted under
    // the rest, so a new dependency on a window or keyring library has to be added here to be
    // noticed.
    static const char* const kWindows[] = {
        "libQt6Widgets", "libQt6Gui",    "libGL",         "libEGL",      "libOpenGL",   "libX",
        "libxcb",        "libxkbcommon", "libfontconfig", "libfreetype", "libharfbuzz", "libpng",
        "libgraphite2",  "libmd4c",      "libbrotli",     "libexpat",    "libjpeg",     "libbz2"};
    static const char* const kKeyring[] = {
        "libqt6keychain", "libQt6DBus", "libdbus-1",    "libsecret", "libgio-2", "libgobject-2",
        "libgmodule-2",   "libgcrypt",  "libgpg-error", "libffi",    "libmount", "libblkid",
        "libselinux",     "libsystemd", "liblz4",       "liblzma",   "libcap"};
    auto in = [](const std::string& name, const auto& prefixes) {
        for (const char* prefix : prefixes) {
            if (name.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    };
    // Without a slash rfind() gives npos, and npos + 1 is 0, so the whole string is taken. Memory
    // that belongs to no file has the path "", matches no prefix and lands in the rest.
    const std::string name = path.substr(path.rfind('/') + 1);
    if (in(name, kWindows))
        return Origin::kWindows;
    if (in(name, kKeyring))
        return Origin::kKeyring;
    return Origin::kRest;
}

std::string MemoryByOrigin(pid_t pid) {
    // Indexed by the value of Origin, like the array in LibrariesByOrigin(). The order of the
    // enumerators must stay windows, keyring, rest, or the figures appear under the wrong names.
    long kb[3] = {};
    for (const auto& [path, rss] : procstats::RssByFile(pid))
        kb[static_cast<int>(OriginOf(path))] += rss;
    return "window libraries " + MegaBytes(kb[0]) + ", keyring libraries " + MegaBytes(kb[1]) +
           ", the rest " + MegaBytes(kb[2]);
}

// How many shared libraries are mapped, by origin: {windows, keyring, rest}.
std::array<int, 3> LibrariesByOrigin(pid_t pid) {
    std::array<int, 3> count{};
    // The map has one entry for each path, so a library counts once however many segments of it
    // are mapped.
    for (const auto& [path, rss] : procstats::RssByFile(pid)) {
        // Leaves out the program itself, data files and anonymous memory. Versioned names such as
        // "libfoo.so.6" are why this looks for ".so" anywhere and not at the end.
        if (path.find(".so") != std::string::npos)
            ++count[static_cast<int>(OriginOf(path))];
    }
    return count;
}

// A field of /proc/<pid>/smaps_rollup in kB (Private_Dirty, Private_Clean).
std::optional<long> RollupKb(pid_t pid, const std::string& field) {
    // When the process has ended the file does not open, the loop body never runs and the result
    // is empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        // The colon is part of the comparison so that a field whose name only begins with `field`
        // is not taken. strtol() then skips the blanks before the number and stops at the "kB"
        // after it.
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return std::nullopt;
}

// Memory that is the process's alone: what another process does not share.
std::optional<long> DistinctKb(pid_t pid) {
    // The kernel counts a page as private when no other process maps it. Clean private pages, such
    // as library text that only this process uses, are included, so the figure drops once a second
    // process with the same libraries runs.
    const auto clean = RollupKb(pid, "Private_Clean");
    const auto dirty = RollupKb(pid, "Private_Dirty");
    if (!clean || !dirty)
        return std::nullopt;
    return *clean + *dirty;
}

// ---- the bench -------------------------------------------------------------

class CBench {
  public:
    // `work` must exist already and is removed by main(), not here. The children's settings and
    // logs are all below it.
    CBench(Options options, std::string work) : m_o(std::move(options)), m_work(std::move(work)) {
        m_configHome = m_work + "/config";
        m_logs = m_work + "/logs";
        std::filesystem::create_directories(m_configHome);
        std::filesystem::create_directories(m_logs);
    }

    // Returns 1 only when the simulated modem cannot be started. A missed goal or a figure that
    // could not be measured is a matter for the table and still returns 0.
    int Run() {
        std::string error;
        CLine line(m_configHome);
        if (!line.Start(300ms, &error)) {
            std::fprintf(stderr, "line_bench: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "line_bench: simulated modem on %s\n", line.Slave().c_str());

        // The idle run comes first because Flood() compares its peak with `m_idleHwmKb`, which
        // HeadlessIdle() sets; without it the floods' memory verdicts are n/a.
        if (m_o.inputOnly) {
            HeadlessIdle(line);
            Flood(FloodFrom::Idle);
            for (const uint64_t rate : kTrickleRates)
                Flood(FloodFrom::Idle, rate);
            PrintTable();
            return 0;
        }
        // Fleet() gives each monitor a configuration home of its own and ModemLinesIdleAndRing()
        // makes its own line, so neither disturbs the settings that the first two steps need.
        if (m_o.leanOnly) {
            HeadlessIdle(line);
            PortFloor(line);
            for (const int n : {1, 8, 32})
                Fleet(n);
            ModemLinesIdleAndRing();
            PrintTable();
            return 0;
        }
        // Has to be the first step that starts a monitor: its row shows the median of
        // `m_portOpenMs`, to which each later StartHeadless() adds as well.
        StartupAndRing(line);
        // Sets the idle figures that the floods and Mgetty() below compare against. It and the
        // window program rely on the settings still naming this line's modem, so both come before
        // the steps that make a line of their own.
        HeadlessIdle(line);
        PortFloor(line);
        WindowProgram(line);
        ProbeCpu();
        TickFidelity();
        Flood(FloodFrom::Idle);
        for (const uint64_t rate : kTrickleRates)
            Flood(FloodFrom::Idle, rate);
        Flood(FloodFrom::Countdown);
        Flood(FloodFrom::DialStep);
        Mgetty(line);
        // The steps since TickFidelity() have pointed the settings at modems that no longer exist,
        // which is why this one writes them again.
        StopDuringStep(line);
        ModemLinesIdleAndRing();
        for (const int n : {1, 8, 32})
            Fleet(n);
        PrintTable();
        return 0;
    }

  private:
    std::map<std::string, std::string> Environment() const {
        return {{"XDG_CONFIG_HOME", m_configHome}};
    }
    // The same name used again gives the same file, so the runs of one figure share a log path.
    std::string Log(const std::string& name) const { return m_logs + "/" + name + ".log"; }

    // Used after a failure, to put what the program said on stderr next to the message. An empty
    // or missing log prints nothing.
    void ShowLog(const std::string& name) const {
        std::ifstream in(Log(name));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!text.empty())
            std::fprintf(stderr, "--- %s ---\n%s\n", Log(name).c_str(), text.c_str());
    }

    // Starts the headless monitor and waits until it has the port open and
    // sleeps. The result is the start-up time; nothing when it never settled.
    std::optional<double> StartHeadless(CLine& line, CChild& child, const std::string& log,
                                        const std::map<std::string, std::string>& extraEnv = {}) {
        // Set up before the child is started; otherwise a quick start could open the port unseen
        // and the wait below would run out.
        COpenWatch open(line.Slave());
        if (!open.Ok()) {
            std::fprintf(stderr, "line_bench: cannot watch %s: %s\n", line.Slave().c_str(),
                         std::strerror(errno));
            return std::nullopt;
        }
        std::map<std::string, std::string> env = Environment();
        // Replaces as well as adds: Fleet() passes its own XDG_CONFIG_HOME, which must win over
        // the shared one.
        for (const auto& [name, value] : extraEnv)
            env.insert_or_assign(name, value);
        std::string error;
        if (!child.Start({m_o.lumido, "--headless"}, env, Log(log), &error)) {
            std::fprintf(stderr, "line_bench: %s\n", error.c_str());
            return std::nullopt;
        }
        // Opening the port, 10 s at most, and settling afterwards, 5 s at most, are waited for
        // separately, so that the message and the log say which of the two failed.
        const std::optional<SteadyTime> opened = open.Wait(steady_clock::now() + 10s);
        if (!opened) {
            std::fprintf(stderr, "line_bench: the monitor did not open %s within 10 s\n",
                         line.Slave().c_str());
            ShowLog(log);
            return std::nullopt;
        }
        const std::optional<SteadyTime> idle = WaitUntilIdle(child.Pid(), *opened + 5s);
        if (!idle) {
            std::fprintf(stderr, "line_bench: the monitor did not settle after opening the port\n");
            ShowLog(log);
            return std::nullopt;
        }
        // Added only for starts that succeeded, so there is one entry for each start-up time
        // returned. Both are counted from the moment just before the process was made.
        m_portOpenMs.push_back(Ms(*opened - child.Started()));
        return Ms(*idle - child.Started());
    }

    // SIGTERM while a Test Dial's probe waits, with the modem answering and
    // with a modem that falls silent: from the signal to the end of the
    // program, which includes the close request's "ATZ".
    void StopDuringStep(CLine& line) {
        std::fprintf(stderr, "line_bench: stop during a step\n");
        // Without this the monitor would open the port of a line that is gone, and the watch on
        // this line's port would time out.
        if (std::string error; !line.WriteSettings(&error)) {
            AddRow("Stop during a dial step", error, "<= 15 s (TimeoutStopSec=30)", "n/a");
            return;
        }
        for (const bool silent : {false, true}) {
            const std::string figure = std::string("Stop during a dial step (SIGTERM to exit, ") +
                                       (silent ? "silent modem)" : "answering modem)");
            const std::string goal = "<= 15 s (TimeoutStopSec=30)";
            CChild child;
            if (!StartHeadless(line, child, "stop")) {
                AddRow(figure, "the monitor did not start", goal, "n/a");
                continue;
            }
            // Taken before the Test Dial is requested, so that only a probe sent because of it
            // counts.
            const std::size_t from = line.CommandCount();
            CChild client;
            std::string error;
            // The conditions run in order and stop at the first failure: start the client, let it
            // hand over the request and end, then wait for the probe to reach the modem. Only then
            // is the monitor known to be in the middle of a step.
            if (!client.Start({m_o.lumido, "--test-dial"}, Environment(), Log("client"), &error) ||
                !client.WaitForExit(steady_clock::now() + 10s) ||
                !line.WaitForCommand("ATX4DT", from, steady_clock::now() + 10s, child)) {
                AddRow(figure, "no Test Dial started", goal, "n/a");
                child.Stop(5s);
                continue;
            }
            // Changed only after the probe was seen. A modem that was silent from the beginning
            // would not have let the monitor get as far as this step in the same way as a working
            // one.
            line.Sim().SetSilent(silent);
            const SteadyTime signalled = steady_clock::now();
            // Far above the goal, so that a slow stop is still measured instead of only being
            // called too long. False means that SIGKILL was needed.
            const bool ended = child.Stop(120s);
            const double seconds = Ms(steady_clock::now() - signalled) / 1000;
            // The same simulator serves the next round, which must not find it silent.
            line.Sim().SetSilent(false);
            AddRow(figure, ended ? Format("%.1f s", seconds) : "killed after 120 s", goal,
                   Verdict(ended && seconds <= 15));
        }
    }

    // Start-up and ring latency, over several fresh starts of the monitor.
    void StartupAndRing(CLine& line) {
        std::fprintf(stderr, "line_bench: start-up and ring latency, %d runs\n", m_o.runs);
        std::vector<double> startups, latencies;
        std::string failure;
        // The first failure ends the series, because the figures are reported only for a complete
        // set of runs.
        for (int run = 0; run < m_o.runs && failure.empty(); ++run) {
            CChild child;
            const std::optional<double> startup = StartHeadless(line, child, "startup");
            if (!startup) {
                failure = "the monitor did not start";
                break;
            }
            startups.push_back(*startup);
            // Gives the monitor time to finish what follows its start, so that the ring meets a
            // program that sleeps, as it would in real use.
            SleepUntil(steady_clock::now() + 500ms);
            // Taken before the ring is sent, so the latency covers the simulator, the
            // pseudo-terminal, the monitor and the pipe back to the bench.
            const SteadyTime rang = steady_clock::now();
            line.Sim().Ring(1);
            const auto status = child.WaitForLine(
                [](const std::string& text) { return text.find(kRingStatus) != std::string::npos; },
                rang + 5s);
            if (!status) {
                failure = "no \"" + std::string(kRingStatus) + "\" line within 5 s of a ring";
                ShowLog("startup");
            } else {
                latencies.push_back(Ms(status->time - rang));
            }
            if (!child.Stop(20s))
                std::fprintf(stderr, "line_bench: the monitor ignored SIGTERM for 20 s\n");
        }
        // The two figures stand on their own. If only the ring of the last of 5 runs fails, there
        // are 5 start-up times and 4 latencies: the start-up row has its median and the latency
        // row carries the failure. `m_o.runs` is at least 1, so Median() never gets an empty
        // vector.
        if (startups.size() == std::size_t(m_o.runs)) {
            const double median = Median(startups);
            const auto [lo, hi] = std::minmax_element(startups.begin(), startups.end());
            AddRow("Start-up, headless (start to port open and idle)",
                   Format("%.0f ms", median) + Format(" (median of %.0f, ", double(m_o.runs)) +
                       Format("%.0f", *lo) + Format("-%.0f ms; ", *hi) +
                       Format("port open at %.0f ms)", Median(m_portOpenMs)),
                   "< 150 ms", Verdict(median < 150));
        } else {
            AddRow("Start-up, headless (start to port open and idle)", failure, "< 150 ms", "n/a");
        }
        // Start-up is judged by its median, latency by its worst run, since a single late ring
        // already matters to someone waiting for it.
        if (latencies.size() == std::size_t(m_o.runs)) {
            const double median = Median(latencies);
            const double worst = *std::max_element(latencies.begin(), latencies.end());
            AddRow("Ring latency (RING to status line on stdout)",
                   Format("%.2f ms", median) + Format(" (median of %.0f, ", double(m_o.runs)) +
                       Format("worst %.2f ms)", worst),
                   "< 20 ms", Verdict(worst < 20));
        } else {
            AddRow("Ring latency (RING to status line on stdout)",
                   failure.empty() ? "not measured" : failure, "< 20 ms", "n/a");
        }
    }

    void HeadlessIdle(CLine& line) {
        std::fprintf(stderr, "line_bench: headless monitor idle for %d s\n", m_o.idleSeconds);
        CChild child;
        if (!StartHeadless(line, child, "idle")) {
            AddRow("Idle watching, headless", "the monitor did not start", "0.00 s CPU", "n/a");
            return;
        }
        // Anything that start-up leaves behind (a keyring reply, a first
        // timer) is over after a second.
        SleepUntil(steady_clock::now() + 1s);
        // The CPU the start took, on the scheduler's clock (the tick-counted
        // utime is 10 ms coarse); the PIN helper's own process is not in it.
        const std::optional<procstats::ProcessStats> started = procstats::Read(child.Pid());
        // Read before the long measurement, so it shows the state after the start and not what may
        // have been touched during the idle time.
        const std::optional<long> dirty = RollupKb(child.Pid(), "Private_Dirty");
        const std::array<int, 3> libraries = LibrariesByOrigin(child.Pid());
        // The modem's view of the same quiet time: a command sent while idle would explain
        // wake-ups, and is reported on stderr without changing a verdict.
        const std::size_t commandsBefore = line.CommandCount();
        const std::optional<IdleFigures> idle = MeasureIdle(child.Pid(), m_o.idleSeconds);
        // A high-water mark kept by the kernel, so one reading at the end covers the peak since
        // the start.
        const std::optional<long> hwm = procstats::StatusKb(child.Pid(), "VmHWM");
        const std::string origin = MemoryByOrigin(child.Pid());
        if (!idle) {
            AddRow("Idle watching, headless", "the monitor ended during the measurement",
                   "0.00 s CPU", "n/a");
            ShowLog("idle");
            return;
        }
        // Kept for Mgetty(), which puts its own figures beside these.
        m_lumidoIdle = idle;
        // The base against which Flood() holds its peaks.
        m_idleHwmKb = hwm;
        ReportIdle("headless monitor", *idle, true);
        if (line.CommandCount() != commandsBefore)
            std::fprintf(stderr, "line_bench: the monitor sent commands while idle\n");
        if (hwm) {
            AddRow("Peak memory (VmHWM), headless, idle", MegaBytes(*hwm), "<= 11 MB",
                   Verdict(*hwm <= 11 * 1024));
            AddRow("Resident memory by origin, headless, idle", origin, "", "");
        }
        if (dirty)
            AddRow("Private dirty memory, headless, idle", MegaBytes(*dirty), "<= 1 MB",
                   Verdict(*dirty <= 1024));
        AddRow("Libraries mapped, headless, idle",
               Format("%.0f (", double(libraries[0] + libraries[1] + libraries[2])) +
                   Format("windows %.0f, ", double(libraries[0])) +
                   Format("keyring %.0f, ", double(libraries[1])) +
                   Format("the rest %.0f)", double(libraries[2])),
               "no window or keyring library", Verdict(libraries[0] == 0 && libraries[1] == 0));
        AddRow("Threads, headless, idle on a pseudo-terminal",
               Format("%.0f", double(idle->threads)), "<= 2", Verdict(idle->threads <= 2));
        // RunNs() adds up nanoseconds, hence the limit of 5,000,000 for 5 ms.
        if (started)
            AddRow("Start-up CPU, headless (exec to the port open, its first status line)",
                   Format("%.2f ms", double(started->RunNs()) / 1e6), "< 5 ms",
                   Verdict(started->RunNs() < 5'000'000));
        child.Stop(20s);
    }

    // `n` monitors side by side, each on a simulated modem of its own, and
    // as many mgetty: the memory that each process has alone, summed (what
    // they share, the libraries' text, is paid once).
    void Fleet(int n) {
        std::fprintf(stderr, "line_bench: %d monitors side by side\n", n);
        const std::string figure = Format("%.0f monitors side by side, distinct memory", double(n));
        // Only the fleet of 32 has a goal, about 1.25 MB for each monitor. The smaller ones show
        // how the sum grows.
        const std::string goal = n == 32 ? "< 40 MB" : "";
        std::vector<std::unique_ptr<CLine>> lines;
        std::vector<std::unique_ptr<CChild>> monitors;
        long lumidoKb = 0;
        std::string failure;
        for (int i = 0; i < n && failure.empty(); ++i) {
            // Each monitor gets its own configuration home, as a shared settings file can name
            // only one modem, and its own runtime directory, which by the XDG rules must be open
            // to its owner alone.
            const std::string home = m_work + Format("/fleet%.0f", double(i));
            std::filesystem::create_directories(home + "/run");
            ::chmod((home + "/run").c_str(), 0700);
            lines.push_back(std::make_unique<CLine>(home));
            std::string error;
            if (!lines.back()->Start(300ms, &error)) {
                failure = error;
                break;
            }
            monitors.push_back(std::make_unique<CChild>());
            if (!StartHeadless(*lines.back(), *monitors.back(), "fleet",
                               {{"XDG_CONFIG_HOME", home}, {"XDG_RUNTIME_DIR", home + "/run"}}))
                failure = "a monitor did not start";
        }
        // Measured only once the last monitor has settled, with all of them still running. What
        // counts as private depends on who else maps the same pages, so stopping one before the
        // next is measured would change the sum.
        SleepUntil(steady_clock::now() + 1s);
        for (const auto& child : monitors) {
            const std::optional<long> kb = DistinctKb(child->Pid());
            if (!kb)
                failure = "a monitor ended";
            else
                lumidoKb += *kb;
        }
        AddRow(figure + ", headless", failure.empty() ? MegaBytes(lumidoKb) : failure, goal,
               goal.empty() || !failure.empty() ? "" : Verdict(lumidoKb < 40 * 1024));
        // The monitors must release the ports before mgetty gets them. `lines` stays alive,
        // because the same simulated modems serve both.
        for (const auto& child : monitors)
            child->Stop(20s);
        monitors.clear();

        // Root is needed for the links under /dev and for mgetty's own lock and log files.
        if (m_o.mgetty.empty() || ::access(m_o.mgetty.c_str(), X_OK) != 0 || ::geteuid() != 0) {
            AddRow(figure + ", mgetty", "not measured: needs mgetty and root", "", "n/a");
            return;
        }
        std::vector<std::unique_ptr<CChild>> gettys;
        std::vector<std::string> links;
        long mgettyKb = 0;
        // A failure among the monitors must not keep mgetty from being measured.
        failure.clear();
        // `lines` can be shorter than `n` when a modem did not start above. The loop then ends
        // early and the check after it turns that into a failure.
        for (int i = 0; i < n && i < int(lines.size()) && failure.empty(); ++i) {
            const std::string link = std::string(kDevLink) + Format("%.0f", double(i));
            ::unlink(link.c_str());
            if (::symlink(lines[i]->Slave().c_str(), link.c_str()) != 0) {
                failure = "cannot link " + link;
                break;
            }
            // Recorded only after the link was made, so the clean-up at the end removes just the
            // links of this run.
            links.push_back(link);
            const std::size_t from = lines[i]->CommandCount();
            gettys.push_back(std::make_unique<CChild>());
            std::string error;
            // mgetty takes the name without its directory: substr(5) drops "/dev/", so
            // "/dev/ttyLumidoBench0" becomes "ttyLumidoBench0". The first command that begins with
            // "AT" shows that it has found its modem.
            if (!gettys.back()->Start({m_o.mgetty, "-D", "-x", "0", "-s", "9600", link.substr(5)},
                                      Environment(), Log("fleet-mgetty"), &error) ||
                !lines[i]->WaitForCommand("AT", from, steady_clock::now() + 20s, *gettys.back()))
                failure = "an mgetty did not set up its modem";
        }
        if (failure.empty() && int(gettys.size()) != n)
            failure = "not as many modems";
        SleepUntil(steady_clock::now() + 5s);
        for (const auto& child : gettys) {
            const std::optional<long> kb = DistinctKb(child->Pid());
            if (!kb)
                failure = "an mgetty ended";
            else
                mgettyKb += *kb;
        }
        AddRow(figure + ", mgetty", failure.empty() ? MegaBytes(mgettyKb) : failure, "", "");
        for (const auto& child : gettys)
            child->Stop(5s);
        // Done last, after the processes that use the links have been stopped.
        for (const std::string& link : links)
            ::unlink(link.c_str());
    }

    // Adds two rows, CPU and wake-ups. `withGoal` is false for programs and set-ups that are only
    // compared, whose rows then have neither goal nor verdict.
    void ReportIdle(const std::string& who, const IdleFigures& f, bool withGoal) {
        const double wakeups = f.WakeupsPerSecond();
        // Stays empty when the same threads were there at both samples. Otherwise it reads, for
        // example, ", 1 ended: QThread", because threads that come and go explain wake-ups that
        // the switch counts leave out.
        std::string churn;
        auto names = [](const std::vector<std::string>& threads) {
            std::string text;
            for (const std::string& name : threads)
                text += (text.empty() ? "" : " ") + name;
            return text;
        };
        if (!f.threadsEnded.empty())
            churn +=
                Format(", %.0f ended: ", double(f.threadsEnded.size())) + names(f.threadsEnded);
        if (!f.threadsStarted.empty())
            churn += Format(", %.0f started: ", double(f.threadsStarted.size())) +
                     names(f.threadsStarted);
        // `cpuSeconds` moves in whole clock ticks, commonly 10 ms, so a limit of half a tick means
        // that not one tick was counted. The finer figure in brackets comes from the scheduler and
        // is not judged.
        AddRow("Idle CPU over " + Format("%.0f s, ", f.seconds) + who,
               Format("%.2f s", f.cpuSeconds) + Format(" (%.2f ms on the CPU)", f.cpuMs),
               withGoal ? "0.00 s" : "", withGoal ? Verdict(f.cpuSeconds < 0.005) : "");
        AddRow("Idle wake-ups, " + who,
               Format("%.2f /s", wakeups) + Format(" (%.0f voluntary, ", double(f.voluntary)) +
                   Format("%.0f involuntary switches, ", double(f.involuntary)) +
                   Format("%.0f threads", double(f.threads)) + churn + ")",
               withGoal ? "<= 1 /s" : "", withGoal ? Verdict(wakeups <= 1.0) : "");
    }

    void WindowProgram(CLine& line) {
        std::fprintf(stderr, "line_bench: window program on the offscreen platform\n");
        const std::string figure = "Peak memory (VmHWM), window program with the monitor open";
        // As in StartHeadless(), the watch exists before the program starts. That method is not
        // used here because it always passes --headless.
        COpenWatch open(line.Slave());
        CChild child;
        std::string error;
        std::map<std::string, std::string> env = Environment();
        env["QT_QPA_PLATFORM"] = "offscreen";
        if (!open.Ok() || !child.Start({m_o.lumido}, env, Log("window"), &error)) {
            AddRow(figure, "could not start: " + error, "< 35 MB", "n/a");
            return;
        }
        const std::optional<SteadyTime> opened = open.Wait(steady_clock::now() + 10s);
        // When `opened` is empty the second test is skipped, so it is not dereferenced.
        if (!opened || !WaitUntilIdle(child.Pid(), *opened + 5s)) {
            AddRow(figure, "the window program did not open the port within 10 s", "< 35 MB",
                   "n/a");
            ShowLog("window");
            child.Stop(3s);
            return;
        }
        // Let the window paint and the event queue empty.
        SleepUntil(steady_clock::now() + 2s);
        const std::optional<long> hwm = procstats::StatusKb(child.Pid(), "VmHWM");
        if (hwm)
            AddRow(figure, MegaBytes(*hwm), "< 35 MB", Verdict(*hwm < 35 * 1024));
        else
            AddRow(figure, "the window program ended", "< 35 MB", "n/a");
        if (!child.Stop(10s))
            std::fprintf(stderr, "line_bench: the window program needed SIGKILL to end\n");
    }

    void ProbeCpu() {
        std::fprintf(stderr,
                     "line_bench: one probe against a silent modem (about half a minute)\n");
        const std::string figure = "Probe CPU, silent modem (one ProbeDialTone)";
        CChild child;
        std::string error;
        if (!child.Start({m_o.probeCpu}, Environment(), Log("probe"), &error)) {
            AddRow(figure, error, "< 0.02 s", "n/a");
            return;
        }
        child.WaitForExit(steady_clock::now() + 60s);
        // -1 stands for "not printed", since 0 would be a valid CPU time.
        double wall = 0, cpu = -1, lostCpu = -1;
        int result = -1;
        // Each line is tried against both formats. sscanf() stops at the first difference and
        // leaves the remaining variables as they were, so a line of another kind changes nothing.
        for (const CChild::Line& l : child.Lines()) {
            std::sscanf(l.text.c_str(),
                        "probe against a silent modem: result %d, %lf s wall, %lf s CPU", &result,
                        &wall, &cpu);
            std::sscanf(l.text.c_str(), "the second after a lost port: %lf s CPU", &lostCpu);
        }
        // Reported even if the probe's own figure is missing, and the other way round.
        if (lostCpu >= 0)
            AddRow("Lost port CPU (the second after a hang-up)", Format("%.4f s", lostCpu),
                   "< 0.05 s", Verdict(lostCpu < 0.05));
        if (cpu < 0) {
            AddRow(figure, "probe_cpu printed no figure", "< 0.02 s", "n/a");
            ShowLog("probe");
            return;
        }
        AddRow(figure, Format("%.4f s", cpu) + Format(" over %.1f s of waiting", wall), "< 0.02 s",
               Verdict(cpu < 0.02));
    }

    void TickFidelity() {
        // With the clock ten times fast the monitor counts its 299 ticks in about 29.9 s. The
        // bench runs on the real clock and multiplies what it measures by this.
        const double scale = m_o.realTicks ? 1.0 : 10.0;
        const std::string how = m_o.realTicks ? "real time" : "clock 10x fast, real length x10";
        const std::string figure = "Tick fidelity: 299-tick countdown (" + how + ")";
        std::fprintf(stderr, "line_bench: 299-tick countdown, %s (about %.0f s)\n", how.c_str(),
                     299 / scale + 5);
        std::map<std::string, std::string> env;
        if (!m_o.realTicks) {
            if (m_o.faketimeLib.empty() || ::access(m_o.faketimeLib.c_str(), R_OK) != 0) {
                AddRow(figure, "libfaketime not found; run with --real-ticks", "299 s +- 1%",
                       "n/a");
                return;
            }
            env["LD_PRELOAD"] = m_o.faketimeLib;
            // Read by libfaketime: no offset, ten times the speed. It goes only into the child's
            // environment, so the bench's own time stamps stay real.
            env["FAKETIME"] = "+0 x10";
        }
        // A modem of its own that answers a dial without a number at once.
        const std::string configHome = m_configHome;
        // Shares the configuration home, so its Start() points the settings at this modem and away
        // from the line that Run() made.
        CLine line(configHome);
        std::string error;
        if (!line.Start(20ms, &error)) {
            AddRow(figure, error, "299 s +- 1%", "n/a");
            return;
        }
        CChild child;
        if (!StartHeadless(line, child, "ticks", env)) {
            AddRow(figure, "the monitor did not start", "299 s +- 1%", "n/a");
            return;
        }
        SleepUntil(steady_clock::now() + 500ms);
        // Leaves out the commands the monitor sent while it started.
        const std::size_t from = line.CommandCount();
        const SteadyTime rang = steady_clock::now();
        line.Sim().Ring(1);
        const auto status = child.WaitForLine(
            [](const std::string& text) { return text.find(kRingStatus) != std::string::npos; },
            rang + 5s);
        // The count is taken from the status line, as that is when the monitor knew of the ring.
        // If the line did not appear, the moment of the ring stands in for it.
        const SteadyTime counting = status ? status->time : rang;
        // The dial step's first command goes out right after the 299th tick:
        // the RING that started the count is still waiting, so the port is
        // cleared at once.
        const auto probe = line.WaitForCommand(
            "ATX4DT", from, counting + std::chrono::milliseconds(long(320'000 / scale)), child);
        if (!probe) {
            AddRow(figure, "no probe within 320 s of counted time", "299 s +- 1%", "n/a");
            ShowLog("ticks");
            child.Stop(20s);
            return;
        }
        const double counted =
            std::chrono::duration<double>(probe->time - counting).count() * scale;
        // For example, a probe 29.95 s after the status line gives 299.5 s at scale 10, shown as
        // +0.167%, and 0.5 is within the 2.99 allowed. An error of 1 ms in a time stamp becomes 10
        // ms on the fast clock.
        AddRow(figure, Format("%.3f s", counted) + Format(" (%+.3f%%)", (counted / 299 - 1) * 100),
               "299 s +- 1%", Verdict(std::fabs(counted - 299) < 2.99));

        // Carry on through the dial step, for the memory peak of a whole dial.
        const auto dialled = child.WaitForLine(
            [](const std::string& text) { return text.find(kDialedStatus) != std::string::npos; },
            steady_clock::now() + std::chrono::seconds(long(200 / scale)) + 5s);
        // Read while the monitor still runs, because its /proc entry goes with it.
        const std::optional<long> hwm = procstats::StatusKb(child.Pid(), "VmHWM");
        const std::string memory = std::string("Peak memory (VmHWM), headless, through a dial") +
                                   (m_o.realTicks ? "" : " (fast clock)");
        if (dialled && hwm)
            AddRow(memory, MegaBytes(*hwm), "< 12 MB", Verdict(*hwm < 12 * 1024));
        else
            AddRow(memory, "no \"" + std::string(kDialedStatus) + "\" line", "< 12 MB", "n/a");
        child.Stop(20s);
    }

    // ---- a port that never stops talking ----------------------------------

    enum class FloodFrom { Idle, Countdown, DialStep };
    // A slow line's rates (in bytes a second) for the trickle beside the
    // flood: its reads are small, a few bytes each.
    static constexpr uint64_t kTrickleRates[] = {960, 9600};

    struct Ticks {
        // The number of steps between two different live lines, so the first line seen is not
        // counted.
        int count = 0;
        double largestGap = 0;  // seconds on the monitor's clock
        double dialStep = 0;    // the gap across the dial step, which holds the ticks back
    };

    // The ticks seen on the live line between two moments: each redraw that
    // shows new counts is a tick (a status line redraws the same counts).
    static Ticks TicksBetween(const std::vector<CChild::Line>& lines, SteadyTime from,
                              SteadyTime to, double scale) {
        Ticks t;
        // The last line with new counts. Lines that repeat it do not replace it, so a gap runs
        // from the first showing of one count to the first showing of the next.
        std::optional<CChild::Line> last;
        for (const CChild::Line& l : lines) {
            if (l.time < from || l.time > to || l.text.rfind(kTickLine, 0) != 0)
                continue;
            // "Till Dialing 3" at 10.0 s, the same again at 10.4 s and "Till Dialing 2" at 11.0 s
            // make one tick with a gap of 1.0 s, not two of 0.4 and 0.6 s.
            if (last && last->text == l.text)
                continue;
            if (last) {
                const double gap =
                    std::chrono::duration<double>(l.time - last->time).count() * scale;
                // atoi() reads the number right after the fixed text and stops at the first
                // character that is not a digit.
                const int before = std::atoi(last->text.c_str() + std::strlen(kTickLine));
                const int now = std::atoi(l.text.c_str() + std::strlen(kTickLine));
                // Between 1 and 0 lies the dial step, which takes many seconds by design. It is
                // kept apart so that it does not count as a stall in the largest gap.
                if (before == 1 && now == 0)
                    t.dialStep = std::max(t.dialStep, gap);
                else
                    t.largestGap = std::max(t.largestGap, gap);
                ++t.count;
            }
            last = l;
        }
        return t;
    }

    // The modem side writes noise as fast as the pseudo-terminal takes it,
    // starting while the monitor waits for calls, 5 s into the countdown, or
    // 9 s before the dial step, and for --flood-seconds; the monitor's peak
    // memory against its idle figure, its notices, and its ticks meanwhile.
    // With a rate, a trickle of that many bytes a second instead.
    void Flood(FloodFrom from, uint64_t rate = 0) {
        const bool dial = from == FloodFrom::DialStep;
        // Only the dial step lies at the end of the long countdown, so only that variant is sped
        // up. Floods from idle and during the countdown run on the real clock.
        const double scale = dial && !m_o.realTicks ? 10.0 : 1.0;
        const char* what = from == FloodFrom::Idle        ? "from idle"
                           : from == FloodFrom::Countdown ? "during the countdown"
                                                          : "across the dial step";
        const std::string flood =
            (rate > 0 ? Format("%.0f s trickle of ", double(m_o.floodSeconds)) +
                            Format("%.0f B/s ", double(rate))
                      : Format("%.0f s flood ", double(m_o.floodSeconds))) +
            what + (scale != 1.0 ? " (fast clock)" : "");
        const std::string memoryFigure = "Peak memory (VmHWM), headless, " + flood;
        const std::string tickFigure = "Largest gap between 1-s ticks, " + flood;
        const std::string memoryGoal = "within 2 MB of idle";
        const std::string tickGoal = "no gap over 2 s";
        std::fprintf(stderr, "line_bench: %s\n", flood.c_str());

        std::map<std::string, std::string> env;
        if (scale != 1.0) {
            if (m_o.faketimeLib.empty() || ::access(m_o.faketimeLib.c_str(), R_OK) != 0) {
                AddRow(memoryFigure, "libfaketime not found; run with --real-ticks", memoryGoal,
                       "n/a");
                return;
            }
            env["LD_PRELOAD"] = m_o.faketimeLib;
            env["FAKETIME"] = "+0 x10";
        }
        // A modem of its own, on a fresh pseudo-terminal; for the dial step one
        // that answers a dial without a number at once.
        CLine line(m_configHome);
        std::string error;
        if (!line.Start(dial ? 20ms : 300ms, &error)) {
            AddRow(memoryFigure, error, memoryGoal, "n/a");
            return;
        }
        // One log for each variant and each rate, so that a later flood does not use the file of
        // an earlier one.
        const std::string log = rate > 0                  ? "trickle-" + std::to_string(rate)
                                : dial                    ? "flood-dial"
                                : from == FloodFrom::Idle ? "flood-idle"
                                                          : "flood-countdown";
        CChild child;
        // Must come before the start. The live line with the counts is drawn only on a terminal,
        // and without it TicksBetween() would have nothing to look at.
        child.UseTerminal();
        if (!StartHeadless(line, child, log, env)) {
            AddRow(memoryFigure, "the monitor did not start", memoryGoal, "n/a");
            return;
        }
        // Used instead of a plain sleep: a line is stamped when the bench reads it, so output left
        // unread would get its time too late and make false gaps between ticks.
        auto collect = [&](std::chrono::milliseconds length) {
            child.WaitForLine(nullptr, steady_clock::now() + length);
        };
        collect(1s);
        if (from != FloodFrom::Idle) {
            line.Sim().Ring(1);
            const auto rang = child.WaitForLine(
                [](const std::string& text) { return text.find(kRingStatus) != std::string::npos; },
                steady_clock::now() + 5s);
            if (!rang) {
                AddRow(memoryFigure, "no ring status line", memoryGoal, "n/a");
                ShowLog(log);
                return;
            }
            if (dial) {
                // The live line counts down to the step: wait for 9 to go.
                const auto nine = child.WaitForLine(
                    [](const std::string& text) {
                        // Compared with 9 exactly; the prefix test before it keeps atoi() from
                        // being applied to other lines.
                        return text.rfind(kTickLine, 0) == 0 &&
                               std::atoi(text.c_str() + std::strlen(kTickLine)) == 9;
                    },
                    rang->time + std::chrono::milliseconds(long(320'000 / scale)));
                if (!nine) {
                    AddRow(memoryFigure, "the countdown did not reach 9", memoryGoal, "n/a");
                    ShowLog(log);
                    return;
                }
            } else {
                collect(5s);
            }
        }

        // Created only now, so that the monitor starts up and, where wanted, takes its ring on a
        // quiet line.
        CPtyFlood noise(line.Slave());
        if (!noise.Ok()) {
            AddRow(memoryFigure, "cannot find the modem side of " + line.Slave(), memoryGoal,
                   "n/a");
            return;
        }
        const std::size_t commandsBefore = line.CommandCount();
        const SteadyTime start = steady_clock::now();
        // Set before Start(). A rate of 0 means the full flood.
        noise.SetRate(rate);
        noise.Start();
        collect(std::chrono::seconds(m_o.floodSeconds));
        // Read before the monitor is stopped, and before the noise ends, so that the window from
        // `start` to `end` is all flood.
        const std::optional<long> hwm = procstats::StatusKb(child.Pid(), "VmHWM");
        const SteadyTime end = steady_clock::now();
        noise.Stop();
        // Counted before the monitor is told to stop, since stopping sends a command to the modem
        // too.
        const std::size_t commands = line.CommandCount() - commandsBefore;
        child.Stop(20s);

        if (!hwm) {
            AddRow(memoryFigure, "the monitor ended during the flood", memoryGoal, "n/a");
            ShowLog(log);
            return;
        }
        int notices = 0;
        for (const CChild::Line& l : child.Lines()) {
            if (l.time >= start && l.text.find(kDiscardNotice) != std::string::npos)
                ++notices;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        // The 0 is never shown or judged: both uses below first ask whether there is an idle
        // figure.
        const long idle = m_idleHwmKb.value_or(0);
        std::string measured = MegaBytes(*hwm);
        if (m_idleHwmKb)
            measured += Format(" (%+.1f MB on idle", double(*hwm - idle) / 1024.0) + ", " +
                        MegaBytes(idle) + "; ";
        else
            measured += " (no idle figure; ";
        measured +=
            (rate > 0 ? Format("%.0f B/s of noise, ", double(noise.Written()) / seconds)
                      : Format("%.0f MB/s of noise, ", double(noise.Written()) / 1e6 / seconds)) +
            Format("%.0f notice", double(notices)) + (notices == 1 ? "" : "s");
        if (dial)
            measured += Format(", %.0f commands to the modem", double(commands));
        measured += ")";
        // Idle at 10,000 kB and a peak of 11,500 kB give "+1.5 MB on idle" and meet the goal, as
        // 1,500 is below 2,048. A peak without an idle figure is shown but not judged.
        AddRow(memoryFigure, measured, memoryGoal,
               m_idleHwmKb ? Verdict(*hwm - idle <= 2 * 1024) : "n/a");

        // Limited to the time of the flood, so the quiet seconds before it and the shutdown after
        // it do not count. `scale` turns the gaps into seconds on the monitor's clock.
        const Ticks ticks = TicksBetween(child.Lines(), start, end, scale);
        if (ticks.count == 0) {
            AddRow(tickFigure, "no tick seen", tickGoal, "n/a");
            ShowLog(log);
            return;
        }
        std::string tickText =
            Format("%.2f s", ticks.largestGap) + Format(" (%.0f ticks", double(ticks.count));
        if (dial)
            tickText += ticks.dialStep > 0 ? Format("; the dial step itself %.1f s", ticks.dialStep)
                                           : std::string("; no dial step seen");
        tickText += ")";
        // The time of the dial step is in the text only. It is not part of the gap that is judged.
        AddRow(tickFigure, tickText, tickGoal, Verdict(ticks.largestGap <= 2.0));
    }

    // The same port watched by a program that is nothing but Qt Core, Qt
    // Serial Port and an event loop: what the toolkit alone costs.
    void PortFloor(CLine& line) {
        const std::string figure = "Peak memory (VmHWM), Qt Core + Serial Port alone (reference)";
        // Optional, and left out without a row when no path was given.
        if (m_o.portFloor.empty())
            return;
        COpenWatch open(line.Slave());
        CChild child;
        std::string error;
        if (!open.Ok() ||
            !child.Start({m_o.portFloor, line.Slave()}, Environment(), Log("floor"), &error)) {
            AddRow(figure, "could not start: " + error, "", "n/a");
            return;
        }
        const std::optional<SteadyTime> opened = open.Wait(steady_clock::now() + 10s);
        if (!opened || !WaitUntilIdle(child.Pid(), *opened + 5s)) {
            AddRow(figure, "it did not open the port", "", "n/a");
            ShowLog("floor");
            child.Stop(3s);
            return;
        }
        SleepUntil(steady_clock::now() + 1s);
        // These rows carry no goal; they are there to be read beside the monitor's own, which are
        // taken in the same way after the port is open and a second has passed.
        if (const std::optional<long> hwm = procstats::StatusKb(child.Pid(), "VmHWM"))
            AddRow(figure, MegaBytes(*hwm), "", "");
        // The floor under the monitor's start-up goals on this machine: the
        // loading of the libraries and the port's opening are in both.
        if (const std::optional<long> dirty = RollupKb(child.Pid(), "Private_Dirty"))
            AddRow("Private dirty memory, Qt Core + Serial Port alone (reference)",
                   MegaBytes(*dirty), "", "");
        if (const std::optional<procstats::ProcessStats> started = procstats::Read(child.Pid()))
            AddRow("Start-up CPU, Qt Core + Serial Port alone (reference, exec to the port open)",
                   Format("%.2f ms", double(started->RunNs()) / 1e6), "", "");
        child.Stop(3s);
    }

    // With `lines`, the modem lines that the shim emulates are in its environment.
    std::optional<IdleFigures> Mgetty(CLine& line,
                                      const std::map<std::string, std::string>& lines = {}) {
        // An empty `lines` marks the plain run. Only that one adds the memory row and the
        // comparison with `m_lumidoIdle`; for the other the caller compares the returned figures
        // with its own.
        const std::string who = lines.empty() ? "mgetty" : "mgetty, emulated modem lines";
        std::fprintf(stderr, "line_bench: %s idle for %d s on the same simulated modem\n",
                     who.c_str(), m_o.idleSeconds);
        const std::string figure = "Idle watching, " + who;
        if (m_o.mgetty.empty() || ::access(m_o.mgetty.c_str(), X_OK) != 0) {
            AddRow(figure, "not measured: mgetty is not installed", "", "n/a");
            return std::nullopt;
        }
        if (::geteuid() != 0) {
            AddRow(figure, "not measured: mgetty needs root for its lock and log files", "", "n/a");
            return std::nullopt;
        }
        // It takes a device name under /dev; give it one for the pseudo-terminal.
        struct stat st {};
        // lstat() looks at the name itself and not at what it points to. Only a symbolic link,
        // such as one left by a run that was cut short, is removed. Anything else by that name
        // stays, and symlink() then fails with a message.
        if (::lstat(kDevLink, &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(kDevLink);
        if (::symlink(line.Slave().c_str(), kDevLink) != 0) {
            AddRow(
                figure,
                std::string("not measured: cannot link ") + kDevLink + ": " + std::strerror(errno),
                "", "n/a");
            return std::nullopt;
        }
        // The same modem has served the monitor before, so its earlier commands must not pass for
        // mgetty's.
        const std::size_t from = line.CommandCount();
        CChild child;
        std::string error;
        // Data only (no fax probing), no log, 9600 baud like Lumido.
        const std::string device = std::string(kDevLink).substr(5);
        std::map<std::string, std::string> env = Environment();
        // Unlike insert_or_assign(), this keeps a value that is already there, so the bench's own
        // configuration home stays.
        env.insert(lines.begin(), lines.end());
        if (!child.Start({m_o.mgetty, "-D", "-x", "0", "-s", "9600", device}, env, Log("mgetty"),
                         &error)) {
            AddRow(figure, "not measured: " + error, "", "n/a");
            ::unlink(kDevLink);
            return std::nullopt;
        }
        // It is waiting for calls once it has set the modem up and let the
        // line fall quiet.
        const auto init = line.WaitForCommand("AT", from, steady_clock::now() + 20s, child);
        SleepUntil(steady_clock::now() + 5s);
        // Both are needed: mgetty may have sent its first command and then given up during the 5 s
        // of waiting.
        if (!init || !child.Running()) {
            AddRow(figure, "not measured: mgetty did not set up the modem on the pseudo-terminal",
                   "", "n/a");
            ShowLog("mgetty");
            child.Stop(5s);
            ::unlink(kDevLink);
            return std::nullopt;
        }
        std::optional<IdleFigures> idle = MeasureIdle(child.Pid(), m_o.idleSeconds);
        const std::optional<long> hwm = procstats::StatusKb(child.Pid(), "VmHWM");
        // Stopped before the link is removed. Each way out of this method after the link was made
        // removes it, so the next run can make it again.
        child.Stop(5s);
        ::unlink(kDevLink);
        if (!idle) {
            AddRow(figure, "not measured: mgetty ended during the measurement", "", "n/a");
            ShowLog("mgetty");
            return std::nullopt;
        }
        ReportIdle(who, *idle, false);
        if (hwm && lines.empty())
            AddRow("Peak memory (VmHWM), mgetty, idle", MegaBytes(*hwm), "", "");
        if (m_lumidoIdle && lines.empty())
            AddComparison("Lumido vs mgetty, idle", *m_lumidoIdle, *idle);
        return idle;
    }

    void AddComparison(const std::string& figure, const IdleFigures& ours,
                       const IdleFigures& theirs) {
        // A ratio where mgetty's figure is not 0; the two figures beside it.
        auto compare = [](double a, double b, const char* format) {
            // `a` is the monitor's figure and `b` is mgetty's: 1.2 and 2.4 give "1.20 vs 2.40
            // (x0.50)". With `b` at 0 there is no ratio, only the two figures.
            std::string text = Format(format, a) + " vs " + Format(format, b);
            if (b > 0)
                text += Format(" (x%.2f)", a / b);
            return text;
        };
        AddRow(figure,
               "CPU " + compare(ours.cpuMs, theirs.cpuMs, "%.2f") + " ms; wake-ups " +
                   compare(ours.WakeupsPerSecond(), theirs.WakeupsPerSecond(), "%.3f") + " /s",
               "", "");
    }

    // The port of a real modem, its modem lines emulated on the pseudo-terminal
    // by the tests' preloaded shim: idle with the ring line waited for in the
    // kernel, a ring on the ring indicator alone, and mgetty on the same lines.
    void ModemLinesIdleAndRing() {
        const std::string idleFigure = "Wake-ups over the whole idle time, emulated modem lines";
        const std::string ringFigure = "Ring latency on RI (ring line up to status line on stdout)";
        if (m_o.modemLines.empty() || ::access(m_o.modemLines.c_str(), R_OK) != 0) {
            AddRow(idleFigure, "not measured: no modem-line shim (--modem-lines)", "0 /s", "n/a");
            return;
        }
        // A modem of its own: the settings name its port.
        CLine line(m_configHome);
        std::string error;
        if (!line.Start(300ms, &error)) {
            AddRow(idleFigure, error, "0 /s", "n/a");
            return;
        }
        // Its environment tells the preloaded shim about the lines, so both the monitor and mgetty
        // are given the same `env`.
        CModemLines lines(line.Slave());
        std::map<std::string, std::string> env = lines.Environment();
        env["LD_PRELOAD"] = m_o.modemLines;

        std::fprintf(stderr, "line_bench: headless monitor idle for %d s, emulated modem lines\n",
                     m_o.idleSeconds);
        // Declared outside the block below so that it outlives the child, whose port must be free
        // again before the ring runs start.
        std::optional<IdleFigures> idle;
        {
            CChild child;
            if (StartHeadless(line, child, "lines-idle", env)) {
                SleepUntil(steady_clock::now() + 1s);
                idle = MeasureIdle(child.Pid(), m_o.idleSeconds);
                child.Stop(20s);
            }
        }
        if (idle) {
            ReportIdle("headless monitor, emulated modem lines", *idle, false);
            const double wakeups = idle->WakeupsPerSecond();
            // One wake-up over the whole time still passes, whatever its length: 1 in 60 s is
            // shown as 0.017 /s. A thread that ended counts as a wake-up, as in
            // WakeupsPerSecond().
            AddRow(idleFigure,
                   Format("%.0f in ", double(idle->voluntary + idle->threadsEnded.size())) +
                       Format("%.0f s", idle->seconds) + Format(" (%.3f /s)", wakeups),
                   "0 /s", Verdict(wakeups * idle->seconds <= 1));
        } else {
            AddRow(idleFigure, "the monitor did not start or ended", "0 /s", "n/a");
            ShowLog("lines-idle");
        }

        std::fprintf(stderr, "line_bench: ring latency on RI, %d runs\n", m_o.runs);
        std::vector<double> latencies;
        for (int run = 0; run < m_o.runs; ++run) {
            CChild child;
            if (!StartHeadless(line, child, "lines-ring", env))
                break;
            SleepUntil(steady_clock::now() + 500ms);
            const SteadyTime rang = steady_clock::now();
            // Raises the ring line only; no RING text is sent, so the status line can come from
            // nothing but the modem line.
            lines.SetRing(true);
            const auto status = child.WaitForLine(
                [](const std::string& text) { return text.find(kRingStatus) != std::string::npos; },
                rang + 5s);
            // Lowered before the result is looked at, so that it is down again on every way out
            // and the next monitor does not start with a ring in progress.
            lines.SetRing(false);
            child.Stop(20s);
            if (!status) {
                ShowLog("lines-ring");
                break;
            }
            latencies.push_back(Ms(status->time - rang));
        }
        // A run that failed left the loop early, so a short list means there is no figure. A
        // median over fewer runs than announced is not shown.
        if (latencies.size() == std::size_t(m_o.runs)) {
            const double worst = *std::max_element(latencies.begin(), latencies.end());
            AddRow(ringFigure,
                   Format("%.2f ms", Median(latencies)) +
                       Format(" (median of %.0f, ", double(m_o.runs)) +
                       Format("worst %.2f ms)", worst),
                   "< 20 ms", Verdict(worst < 20));
        } else {
            AddRow(ringFigure, "no status line within 5 s of a ring on RI", "< 20 ms", "n/a");
        }

        // mgetty is measured even if the monitor's idle time is missing; only the comparison needs
        // both.
        if (const std::optional<IdleFigures> theirs = Mgetty(line, env); theirs && idle)
            AddComparison("Lumido vs mgetty, idle, emulated modem lines", *idle, *theirs);
    }

    Options m_o;
    std::string m_work;
    std::string m_configHome;
    std::string m_logs;
    // One entry for each successful StartHeadless() since the bench began, in milliseconds from
    // the start of the process.
    std::vector<double> m_portOpenMs;
    // Empty until HeadlessIdle() has succeeded, in which case Mgetty() leaves out the comparison.
    std::optional<IdleFigures> m_lumidoIdle;
    // Empty when HeadlessIdle() failed or the kernel gave no VmHWM; the floods then have no
    // verdict on memory.
    std::optional<long> m_idleHwmKb;
};

// `out` is stdout when help was asked for and stderr after a wrong command line, so that a mistake
// does not put text where the table is expected.
void Usage(FILE* out) {
    std::fputs(
        "Usage: line_bench --lumido PATH --probe-cpu PATH [options]\n"
        "Runs the monitor against the simulated modem and prints a table of what\n"
        "watching a line costs, each figure beside its goal.\n"
        "\n"
        "  --faketime-lib PATH  libfaketime, for the countdown on a clock 10x fast\n"
        "  --mgetty PATH        mgetty, for the side-by-side idle figures\n"
        "  --port-floor PATH    port_floor, for the memory of the toolkit alone\n"
        "  --modem-lines PATH   the tests' modem-line shim, for a port with modem lines\n"
        "  --idle-seconds N     length of each idle measurement (default 60)\n"
        "  --runs N             starts of the monitor for start-up and latency (default 5)\n"
        "  --flood-seconds N    length of each flood of the port, and of each trickle\n"
        "                       of 960 and 9600 B/s (default 60)\n"
        "  --real-ticks         count the 299 ticks at real time (about 5 minutes), also\n"
        "                       for the flood during the dial step\n"
        "  --lean-only          only the headless monitor idle (beside Qt Core and Serial\n"
        "                       Port alone, with --port-floor), 1, 8 and 32 of them\n"
        "                       beside as many mgetty, and idle on emulated modem lines\n"
        "  --input-only         only the headless monitor idle, the flood from idle and\n"
        "                       the two trickles\n",
        out);
}

}  // namespace

// Returns 2 for a wrong command line, 1 when the working folder or the simulated modem cannot be
// made, and 0 once the table is printed, whatever its verdicts say.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves `i` forward through the reference, so the loop does not take the value for an
        // option. It ends the program when the option was the last argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "line_bench: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](int max) {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            // Refuses an empty text, anything after the digits ("60s"), and values out of range;
            // strtol() clamps a number that is too large, which is then above `max`. The lower
            // bound of 1 matters elsewhere: Median() needs at least one run, and the rates are
            // divided by the measured seconds.
            if (end == text.c_str() || *end || n < 1 || n > max) {
                std::fprintf(stderr, "line_bench: %s needs a number from 1 to %d\n", arg.c_str(),
                             max);
                std::exit(2);
            }
            return int(n);
        };
        if (arg == "--lumido")
            o.lumido = value();
        else if (arg == "--probe-cpu")
            o.probeCpu = value();
        else if (arg == "--faketime-lib")
            o.faketimeLib = value();
        else if (arg == "--mgetty")
            o.mgetty = value();
        else if (arg == "--port-floor")
            o.portFloor = value();
        else if (arg == "--modem-lines")
            o.modemLines = value();
        else if (arg == "--idle-seconds")
            o.idleSeconds = number(3600);
        else if (arg == "--flood-seconds")
            o.floodSeconds = number(3600);
        else if (arg == "--runs")
            o.runs = number(100);
        else if (arg == "--real-ticks")
            o.realTicks = true;
        else if (arg == "--lean-only")
            o.leanOnly = true;
        else if (arg == "--input-only")
            o.inputOnly = true;
        else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "line_bench: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // Required in every mode, so a missing path is reported before anything is started.
    if (o.lumido.empty() || o.probeCpu.empty()) {
        Usage(stderr);
        return 2;
    }

    // Qt wants an application object before the simulator's objects are used. Its event loop is
    // never run: the bench waits by itself in poll and sleep calls.
    QCoreApplication app(argc, argv);
    // A program just built is still in the page cache unwritten, and its
    // mapped pages count as private dirty memory until they are on disk.
    ::sync();
    // An array and not a pointer to a literal, because mkdtemp() writes the chosen name over the
    // X's.
    char work[] = "/tmp/lumido-bench.XXXXXX";
    if (!::mkdtemp(work)) {
        std::fprintf(stderr, "line_bench: mkdtemp: %s\n", std::strerror(errno));
        return 1;
    }
    int rc = 0;
    {
        // In a block of its own so that the bench is gone before its folder is removed.
        CBench bench(o, work);
        rc = bench.Run();
    }
    // Given to remove_all() so that a failed clean-up neither throws nor changes the return value.
    // The logs go too, which is why ShowLog() prints them when something fails.
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return rc;
}
