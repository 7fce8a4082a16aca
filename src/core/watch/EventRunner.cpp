/*
 * Turns posted events into child processes that one thread starts, watches and reaps. Callers only
 * change the queue and counters under the mutex and then write to an eventfd; the loop sleeps in
 * poll on that eventfd and on two descriptors per child, one for its end and one for its output.
 * In each round it takes jobs under the lock, starts them, waits, then reads output, finishes
 * ended children and kills late ones. Every posted event is counted as ended or dropped, and
 * waiting for idle rests on that balance.
 */
#include "watch/EventRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/SystemError.h"
#include "watch/EventProgram.h"

extern char** environ;

namespace {

// Whole seconds are shortened and anything else stays exact: 5000 gives "5 s", 1500 gives "1500
// ms".
std::string Seconds(std::chrono::milliseconds ms) {
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s"
                                  : std::to_string(ms.count()) + " ms";
}

constexpr int kLookForEndsMs = 200;

// Whether the child has ended, without reaping it.
bool HasEnded(pid_t pid) {
    // With WNOHANG, waitid also returns 0 when the child is still running and then leaves si_pid
    // at 0, hence the zeroed struct and the pid check. WNOWAIT keeps the exit status for the
    // waitpid in Finish.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Leaves -1 behind, so a second call does nothing and poll passes over the entry.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

CEventRunner::CEventRunner(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                           Notice notice, Failed failed)
    : m_argv(std::move(argv)),
      m_timeout(timeout),
      m_notice(std::move(notice)),
      m_failed(std::move(failed)) {
    // Taken once, here: the variables of the program are ours at the start
    // (PATH, HOME, the session's), and no LUMIDO_ one of ours passes for an
    // event's.
    for (char** e = environ; e && *e; ++e)
        m_inherited.emplace_back(*e);
    // The eventfd must exist before the thread starts, since Loop polls it from its first round.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Loop(); });
}

CEventRunner::~CEventRunner() {
    // The order matters: the thread must be told to stop before the join, and it polls the eventfd
    // until it has ended.
    BeginClose();
    m_thread.join();
    CloseFd(m_wake);
}

void CEventRunner::BeginClose() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    Wake();
}

void CEventRunner::Wake() {
    const uint64_t one = 1;
    if (m_wake >= 0) [[maybe_unused]]
        const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void CEventRunner::Post(const std::string& kind, std::vector<std::string> eventEnv) {
    {
        std::lock_guard lock(m_mutex);
        // Counted before the outcome is known, under the same lock as the drop counters, so
        // WaitIdle never sees a drop without its post.
        ++m_posted;
        if (m_stopping) {
            ++m_counts.dropped;
            return;
        }
        if (m_queue.size() >= kQueueLimit) {
            // Said and kept by the runner's thread, like all it says.
            ++m_counts.dropped;
            m_droppedKinds.push_back(kind);
        } else {
            m_queue.push_back({kind, std::move(eventEnv)});
        }
    }
    Wake();
}

CEventRunner::Counts CEventRunner::Tally() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

bool CEventRunner::WaitIdle(std::chrono::milliseconds patience) const {
    std::unique_lock lock(m_mutex);
    // With 10 posted, 7 ended and 3 dropped the wait is over; a job still queued or running keeps
    // the sum below the posts.
    return m_idle.wait_for(lock, patience,
                           [this] { return m_counts.ended + m_counts.dropped == m_posted; });
}

void CEventRunner::Fail(const std::string& cause, const std::string& kind,
                        const std::string& detail) {
    // Called on every failure, ahead of the once-per-cause check that only holds back the notice.
    if (m_failed)
        m_failed(cause, kind, detail);
    if (m_causeSaid[cause])
        return;
    m_causeSaid[cause] = true;
    if (m_notice)
        m_notice("OnEvent program " + m_argv[0] + " " + detail + " (for a " + kind + " event)");
}

void CEventRunner::Start(Job job) {
    int pipeFds[2];
    // Close-on-exec keeps both ends out of programs spawned elsewhere in the process; the dup2
    // copies made for this child do not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        Fail("failed", job.kind, base::ErrnoMessage("not run: no pipe", errno));
        Ended();
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added: both copies must be made before the closefrom
    // below shuts the pipe's original write end in the child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // Not the port, not the command socket, not the history.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A group of its own, so that what it starts goes with it at the limit.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> env = ProgramEnvironment(m_inherited, job.env);
    std::vector<char*> argv;
    for (std::string& a : m_argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // These pointers go into the strings of env, so env must be complete before they are taken and
    // must outlive the spawn.
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the return value, not in errno.
    const int spawned =
        ::posix_spawnp(&pid, m_argv[0].c_str(), &actions, &attr, argv.data(), envp.data());
    // The parent's write end is closed here as well: while it stayed open, reading the pipe would
    // never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        if (spawned == ENOENT)
            Fail("missing", job.kind, "not run: it does not exist");
        else if (spawned == EACCES || spawned == ENOEXEC || spawned == EISDIR)
            Fail("not-executable", job.kind, "not run: it is not an executable program");
        else
            Fail("failed", job.kind, "not run: " + base::ErrnoText(spawned));
        Ended();
        return;
    }
    Run run;
    run.pid = pid;
    // Gives -1 where the call fails; Loop then asks HasEnded instead. The pid cannot pass to
    // another process before Finish reaps the child.
    run.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Only our read end becomes non-blocking, so ReadOutput can drain it and return; the program's
    // own writes still block as usual.
    run.out = pipeFds[0];
    ::fcntl(run.out, F_SETFL, ::fcntl(run.out, F_GETFL) | O_NONBLOCK);
    run.kind = std::move(job.kind);
    run.deadline = std::chrono::steady_clock::now() + m_timeout;
    {
        std::lock_guard lock(m_mutex);
        ++m_counts.started;
    }
    m_running.push_back(std::move(run));
}

void CEventRunner::ReadOutput(Run& run) {
    char buf[16384];
    while (run.out >= 0) {
        const ssize_t n = ::read(run.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Zero means that no writer is left. This closes the pipe only; the run itself ends when
        // its process does.
        if (n <= 0) {
            CloseFd(run.out);
            return;
        }
        // Read to its end, so a program that writes on is never stopped by
        // a full pipe, and kept to its first bytes.
        const auto got = static_cast<std::size_t>(n);
        // The output never exceeds the limit, so the subtraction cannot wrap. With 4000 bytes kept
        // and 500 read, 96 are added and 404 counted as cut.
        const std::size_t keep = std::min(got, kOutputLimit - run.output.size());
        run.output.append(buf, keep);
        run.cut += got - keep;
    }
}

void CEventRunner::Finish(Run& run) {
    int status = 0;
    while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // What it wrote before it ended; a descendant that still holds the
    // pipe gets no further hearing.
    ReadOutput(run);
    CloseFd(run.out);
    CloseFd(run.pidfd);

    if (m_notice) {
        std::size_t from = 0;
        // Empty lines are skipped, and a last line without a line end is still said.
        while (from < run.output.size()) {
            std::size_t end = run.output.find('\n', from);
            if (end == std::string::npos)
                end = run.output.size();
            if (end > from)
                m_notice("OnEvent: " + run.output.substr(from, end - from));
            from = end + 1;
        }
        if (run.cut > 0)
            m_notice("OnEvent: (" + std::to_string(run.cut) + " more bytes of output not shown)");
    }
    // Checked before the wait status, because our own SIGKILL would otherwise be reported as a
    // plain signal.
    if (run.killed && run.atClose) {
        Fail("killed", run.kind, "was killed: the monitor closed");
    } else if (run.killed) {
        Fail("killed", run.kind, "was killed after its time limit of " + Seconds(m_timeout));
    } else if (WIFSIGNALED(status)) {
        Fail("killed", run.kind, "was ended by signal " + std::to_string(WTERMSIG(status)));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        Fail("failed", run.kind, "failed with exit status " + std::to_string(WEXITSTATUS(status)));
    } else {
        // It works again: a cause that comes back is said again.
        m_causeSaid.clear();
    }
    // Comes after the callbacks, so a WaitIdle that returns on this count finds them already made.
    Ended();
}

void CEventRunner::Ended() {
    std::lock_guard lock(m_mutex);
    ++m_counts.ended;
    m_idle.notify_all();
}

void CEventRunner::Loop() {
    bool stopSeen = false;
    for (;;) {
        std::vector<Job> starting;
        std::vector<std::string> dropped;
        std::size_t droppedAtClose = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping && !stopSeen) {
                stopSeen = true;
                droppedAtClose = m_queue.size();
                m_counts.dropped += droppedAtClose;
                m_queue.clear();
            }
            // Jobs already picked count against the limit too: with 3 running and 5 queued, one is
            // taken.
            while (!m_stopping && m_running.size() + starting.size() < kMaxRunning &&
                   !m_queue.empty()) {
                starting.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            dropped.swap(m_droppedKinds);
        }
        // The callbacks run without the mutex, so they may call Post or Tally without a deadlock.
        for (const std::string& kind : dropped) {
            if (m_failed)
                m_failed("dropped", kind,
                         "more than " + std::to_string(kQueueLimit) + " events waiting");
            if (!m_overflowSaid && m_notice) {
                m_notice("OnEvent: more than " + std::to_string(kQueueLimit) +
                         " events waiting for the program; the events beyond are dropped");
            }
            m_overflowSaid = true;
        }
        if (dropped.empty() && starting.empty() && m_running.size() < kMaxRunning)
            m_overflowSaid = false;  // the queue has emptied: a new overflow is said again
        if (!dropped.empty()) {
            std::lock_guard lock(m_mutex);
            m_idle.notify_all();
        }
        if (droppedAtClose > 0 && m_notice) {
            m_notice("OnEvent: " + std::to_string(droppedAtClose) +
                     " events not passed on: the monitor closed");
        }
        if (stopSeen) {
            // Whatever is left of their limits, but no more than the grace.
            const auto latest = std::chrono::steady_clock::now() + kCloseGrace;
            // Only the first round after the stop can shorten a deadline, as later rounds compute
            // a later moment. A run with 30 s left gets 5, one with 2 s left keeps 2.
            for (Run& run : m_running)
                run.deadline = std::min(run.deadline, latest);
        }
        for (Job& job : starting)
            Start(std::move(job));
        if (stopSeen && m_running.empty())
            break;

        // Entry 0 is the eventfd, and run i has its pidfd at 1 + 2i and its pipe at 2 + 2i.
        // Descriptors of -1 keep their place, since poll ignores them.
        std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
        auto next = std::chrono::steady_clock::time_point::max();
        for (const Run& run : m_running) {
            fds.push_back({run.pidfd, POLLIN, 0});
            fds.push_back({run.out, POLLIN, 0});
            // A killed run's deadline has passed; counting it would make poll return at once until
            // the child is gone.
            if (!run.killed)
                next = std::min(next, run.deadline);
        }
        int timeout = -1;
        if (next != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                next - std::chrono::steady_clock::now());
            // The cast rounds down, so 2.7 ms left becomes 3; without the extra one, poll would
            // wake early and spin through the last fraction.
            timeout = static_cast<int>(std::max<int64_t>(0, left.count() + 1));
        }
        // A kernel without pidfd_open: an end is looked for a few times a
        // second instead of being told.
        const bool lookForEnds = std::any_of(m_running.begin(), m_running.end(),
                                             [](const Run& run) { return run.pidfd < 0; });
        if (lookForEnds)
            timeout = timeout < 0 ? kLookForEndsMs : std::min(timeout, kLookForEndsMs);
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        // Reading sets the counter back to zero, however many wakes it gathered; otherwise poll
        // would return at once every time.
        if (fds[0].revents) {
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
        }
        const auto now = std::chrono::steady_clock::now();
        std::vector<Run> still;
        for (std::size_t i = 0; i < m_running.size(); ++i) {
            Run& run = m_running[i];
            if (fds[2 + 2 * i].revents)
                ReadOutput(run);
            if (fds[1 + 2 * i].revents || (run.pidfd < 0 && HasEnded(run.pid))) {
                Finish(run);
                continue;
            }
            // The negative pid signals the whole process group. The run stays in the list until
            // its end is seen, so it is still reaped by Finish.
            if (!run.killed && now >= run.deadline) {
                ::kill(-run.pid, SIGKILL);
                run.killed = true;
                run.atClose = stopSeen;
            }
            still.push_back(std::move(run));
        }
        m_running = std::move(still);
    }
    // Events dropped at the close were counted without a notify, so waiters are woken here to
    // check again.
    std::lock_guard lock(m_mutex);
    m_idle.notify_all();
}
