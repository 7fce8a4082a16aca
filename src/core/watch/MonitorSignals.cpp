/*
 * Carries termination signals from handler context into Qt's event loop. The handler writes a byte
 * to a process-wide pipe, whose read end wakes a notifier, and draining it emits one Qt signal per
 * byte. Because the pipe outlives the object, a later install reuses it.
 */
#include "watch/MonitorSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/SystemError.h"
#include "modem/PortLocks.h"

namespace {

constexpr int kCloseSignals[] = {SIGTERM, SIGHUP, SIGINT};

int g_pipe[2] = {-1, -1};

// Async-signal-safe: one byte into a pipe that never blocks; errno is kept
// for the code that the signal interrupted.
void OnSignal(int signo) {
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void SetHandler(int signo, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a signal ends a blocking read
    ::sigaction(signo, &action, nullptr);
}

}  // namespace

CMonitorSignals::CMonitorSignals(QObject* parent) : QObject(parent) {}

CMonitorSignals::~CMonitorSignals() = default;

base::Result<void> CMonitorSignals::Install() {
    if (m_notifier)
        return {};
    // Non-blocking mode also matters on the read end: it lets the loop in Drain stop once the pipe
    // is empty.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return base::ErrnoFailure("cannot make the signals' pipe", errno);
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &CMonitorSignals::Drain);
    // Handlers go in last, since they write to the pipe made above.
    for (const int signo : kCloseSignals)
        SetHandler(signo, OnSignal);
    SetHandler(SIGPIPE, SIG_IGN);
    return {};
}

void CMonitorSignals::Drain() {
    char byte = 0;
    // SIGTERM and SIGINT both pending here give closeRequested, then askedAgain, in one call.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (++m_requests == 1)
            Q_EMIT closeRequested();
        else
            Q_EMIT askedAgain();
    }
}

void CMonitorSignals::EndAtOnce() {
    RemovePortLocksOf(::getpid());
    std::fputs("lumido: stopped without resetting the modem\n", stderr);
    std::fflush(stderr);
    // Skips destructors and atexit handlers, so the lock removal must come before it.
    std::_Exit(1);
}
