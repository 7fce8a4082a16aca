/*
 * Starts a child program and turns its standard output, from a pipe or a pseudo-terminal, into
 * time-stamped lines. Start() sets up the descriptors and the process; the waits then poll and
 * call ReadAvailable(), which cuts the bytes into m_lines. No thread reads in the background, so a
 * line gets its time when one of these calls happens to read it, and a caller that waits elsewhere
 * stamps late. Running() is the one place that reaps the process; once m_reaped is set, no further
 * signal goes to the pid, which the system may give to another process.
 */
#include "Child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

int MillisecondsUntil(SteadyTime deadline) {
    // Rounded up, so 0.4 ms left gives 1. Rounded down it would give poll() a timeout of 0 and the
    // caller's loop would spin until the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    // The cap keeps the cast within int. Callers loop and look at the clock again, so a wait of
    // 150 s is made of polls of 60, 60 and 30 s.
    return left.count() > 60000 ? 60000 : static_cast<int>(left.count());
}

// A pseudo-terminal in place of a pipe: [0] the master, read here; [1] the
// terminal, the child's standard output. No line discipline in between.
bool OpenTerminal(int fds[2], std::string* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        *error = std::string("pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            ::close(master);
        return false;
    }
    const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        *error = std::string("pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    // Raw mode passes the bytes as written; the usual output processing would turn each "\n" into
    // "\r\n".
    termios raw{};
    if (::tcgetattr(terminal, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(terminal, TCSANOW, &raw);
    }
    fds[0] = master;
    fds[1] = terminal;
    return true;
}

}  // namespace

void SleepUntil(SteadyTime deadline) {
    std::this_thread::sleep_until(deadline);
}

CChild::~CChild() {
    // Stop() still polls m_exitFd and reads m_out, so both are closed after it.
    if (m_pid > 0 && !m_reaped)
        Stop(std::chrono::milliseconds(2000));
    if (m_out >= 0)
        ::close(m_out);
    if (m_exitFd >= 0)
        ::close(m_exitFd);
}

bool CChild::Start(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment,
                   const std::string& errorLog, std::string* error) {
    int pipeFds[2];
    // Either way [0] is the end read here and [1] the child's output, so the rest does not depend
    // on the kind. OpenTerminal() fills in its own error.
    if (m_terminal ? !OpenTerminal(pipeFds, error) : ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (!m_terminal)
            *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }

    // An inherited variable that `environment` also names is left out, so the name appears once,
    // with the new value. The pointer arrays are built after the strings are complete, because a
    // vector that grows moves its strings.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!environment.count(name))
            envText.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(envText.size() + 1);
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    argp.reserve(args.size() + 1);
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 does not inherit close-on-exec, so it survives the exec while the
    // original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Its own process group, so that a stop reaches whatever it starts too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets Stop() signal
    // -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    m_started = std::chrono::steady_clock::now();
    const int rc = ::posix_spawn(&m_pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    // The parent's copy of the child's end is closed too; while it stayed open, the end of the
    // output would never show on m_out.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    // posix_spawn() returns the error number itself, hence rc and not errno in the message.
    if (rc != 0) {
        ::close(pipeFds[0]);
        m_pid = -1;
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    m_out = pipeFds[0];
    ::fcntl(m_out, F_SETFL, ::fcntl(m_out, F_GETFL) | O_NONBLOCK);
    // This descriptor becomes readable when the process ends. Where the kernel has no such call it
    // is -1 and WaitForExit() looks every 20 ms.
    m_exitFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    return true;
}

bool CChild::Running() {
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
        m_status = status;
        return false;
    }
    return true;
}

void CChild::ReadAvailable() {
    if (m_out < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) {
            // A terminal whose other side has closed answers EIO, not 0.
            if (n == 0 || (m_terminal && errno == EIO)) {
                ::close(m_out);
                m_out = -1;
            }
            return;
        }
        // Lines completed by the same read share one time.
        const SteadyTime now = std::chrono::steady_clock::now();
        m_partial.append(buffer, static_cast<std::size_t>(n));
        // On a terminal a line is also complete where a carriage return goes
        // back over it, or where the output stops: a line redrawn in place is
        // written at once and the cursor stays on it.
        for (;;) {
            // With "ab\ncd", a pipe yields "ab" and keeps "cd" in m_partial until its newline
            // comes; a terminal yields both at once.
            std::size_t end = m_partial.find_first_of(m_terminal ? "\r\n" : "\n");
            if (end == std::string::npos && m_terminal && !m_partial.empty())
                end = m_partial.size();
            if (end == std::string::npos)
                break;
            std::string text = m_partial.substr(0, end);
            m_partial.erase(0, std::min(end + 1, m_partial.size()));
            if (m_terminal) {
                for (std::size_t erase; (erase = text.find("\033[K")) != std::string::npos;)
                    text.erase(erase, 3);
                if (text.empty())
                    continue;
            }
            m_lines.push_back({now, std::move(text)});
        }
    }
}

std::optional<CChild::Line> CChild::WaitForLine(
    const std::function<bool(const std::string&)>& match, SteadyTime deadline, int wake) {
    for (;;) {
        ReadAvailable();
        // m_matched moves past the line that matches as well, so the next call goes on after it.
        while (match && m_matched < m_lines.size()) {
            const Line& line = m_lines[m_matched++];
            if (match(line.text))
                return line;
        }
        // Nothing more can arrive, yet the full time is slept, since callers also use this call to
        // let a fixed time pass.
        if (m_out < 0 && wake < 0) {
            SleepUntil(deadline);
            return std::nullopt;
        }
        // poll() ignores a negative descriptor, so either entry may be -1.
        pollfd fds[2] = {{m_out, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, MillisecondsUntil(deadline));
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // The wake descriptor is left readable; emptying it is up to the caller.
        if (ready > 0 && (fds[1].revents & POLLIN))
            return std::nullopt;
    }
}

bool CChild::WaitForExit(SteadyTime deadline) {
    while (Running()) {
        // Reading while waiting keeps a child from blocking on a full pipe and so never ending.
        ReadAvailable();
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (m_exitFd >= 0) {
            pollfd fds[2] = {{m_exitFd, POLLIN, 0}, {m_out, POLLIN, 0}};
            ::poll(fds, 2, MillisecondsUntil(deadline));
        } else {
            // Without process descriptors: look again now and then.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // What the child wrote just before its end is still in the pipe.
    ReadAvailable();
    return true;
}

bool CChild::Stop(std::chrono::milliseconds grace) {
    if (!Running())
        return true;
    ::kill(m_pid, SIGTERM);
    if (WaitForExit(std::chrono::steady_clock::now() + grace))
        return true;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // After SIGKILL this collects the exit status, so that no zombie stays behind.
    WaitForExit(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    return false;
}
