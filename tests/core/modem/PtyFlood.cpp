#include "PtyFlood.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

// The master that serves /dev/pts/N, or -1.
int FindMaster(const std::string& slavePath) {
    char resolved[PATH_MAX];
    const std::string slave = ::realpath(slavePath.c_str(), resolved) ? resolved : slavePath;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || (target != "/dev/ptmx" && target != "/dev/pts/ptmx"))
            continue;
        const int fd = std::atoi(entry.path().filename().c_str());
        unsigned int number = 0;
        if (::ioctl(fd, TIOCGPTN, &number) == 0 && slave == "/dev/pts/" + std::to_string(number))
            return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    return -1;
}

}  // namespace

CPtyFlood::CPtyFlood(const std::string& slavePath) : m_master(FindMaster(slavePath)) {
    if (m_master >= 0 && ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(m_master);
        m_master = -1;
    }
}

CPtyFlood::~CPtyFlood() {
    Stop();
    for (int fd : {m_master, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CPtyFlood::Start() {
    if (!Ok() || m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CPtyFlood::Stop() {
    if (!m_thread.joinable())
        return;
    m_stop = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
    m_thread.join();
    char drain[16];
    while (::read(m_wake[0], drain, sizeof drain) > 0) {
    }
}

void CPtyFlood::Run() {
    // Line noise: digits and punctuation, never a letter, so no reply or
    // RING can be read into it.
    static const char kNoise[] = "0123456789.:;,+=%&";
    char chunk[4096];
    for (std::size_t i = 0; i < sizeof chunk; ++i)
        chunk[i] = kNoise[i % (sizeof kNoise - 1)];
    if (m_rate > 0) {
        Trickle(chunk);
        return;
    }
    // The descriptor is shared with the modem, which keeps it non-blocking:
    // a full pseudo-terminal is waited for with poll, never spun on.
    while (!m_stop) {
        const ssize_t n = ::write(m_master, chunk, sizeof chunk);
        if (n > 0) {
            m_written += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
    }
}

// A piece every 10 ms, as many bytes as the rate asks for by then: a slow
// line's small reads, one after another.
void CPtyFlood::Trickle(const char* noise) {
    constexpr int kPauseMs = 10;
    const auto start = std::chrono::steady_clock::now();
    while (!m_stop) {
        pollfd wake{m_wake[0], POLLIN, 0};
        if (::poll(&wake, 1, kPauseMs) != 0)
            return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t due = static_cast<uint64_t>(seconds * static_cast<double>(m_rate));
        if (due <= m_written)
            continue;
        const std::size_t piece =
            static_cast<std::size_t>(std::min<uint64_t>(due - m_written, 4096));
        const ssize_t n = ::write(m_master, noise, piece);
        if (n > 0)
            m_written += static_cast<uint64_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
    }
}
