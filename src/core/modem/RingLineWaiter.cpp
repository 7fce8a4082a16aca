#include "modem/RingLineWaiter.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>

namespace {

// The kernel's internal "no such ioctl", which some drivers let through.
constexpr int kNoIoctlCommand = 515;
// How long Stop() waits for the thread to answer a wake-up before it sends
// another: the signal can come just before the thread enters its wait, and
// then that wake-up is spent.
constexpr auto kResignal = std::chrono::milliseconds(5);

// A real-time signal that nothing else in the program uses; its handler does
// nothing, and is installed without SA_RESTART so that the ioctl returns.
int WakeSignal() {
    return SIGRTMIN + 5;
}

void OnWakeSignal(int) {}

void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = OnWakeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(WakeSignal(), &action, nullptr);
    });
}

}  // namespace

bool CRingLineWaiter::IsRefusal(int error) {
    return error == EINVAL || error == ENOTTY || error == kNoIoctlCommand;
}

void CRingLineWaiter::Start(int fd, Notify notify) {
    Stop();
    InstallWakeHandler();
    m_notify = std::move(notify);
    m_stop = false;
    m_ended = false;
    // The thread starts with every signal blocked, so that the program's own
    // signals go to its other threads; it then takes its wake-up signal only.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    m_thread = std::thread([this, fd] { Run(fd); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void CRingLineWaiter::Run(int fd) {
    pthread_setname_np(pthread_self(), "lumido-ring");
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);

    while (!m_stop.load()) {
        if (::ioctl(fd, TIOCMIWAIT, TIOCM_RNG) == 0) {
            m_notify(Event::Changed);
            continue;
        }
        const int error = errno;
        if (error == EINTR)
            continue;  // a wake-up: the loop looks at the stop request
        m_notify(IsRefusal(error) ? Event::Refused : Event::Failed);
        break;
    }
    MarkEnded();
}

void CRingLineWaiter::MarkEnded() {
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_endedChanged.notify_all();
}

void CRingLineWaiter::Stop() {
    if (!m_thread.joinable())
        return;
    m_stop = true;
    {
        std::unique_lock lock(m_mutex);
        while (!m_ended) {
            pthread_kill(m_thread.native_handle(), WakeSignal());
            m_endedChanged.wait_for(lock, kResignal);
        }
    }
    m_thread.join();
    m_notify = nullptr;
}
