#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

// Makes the test session's keyring daemon (started by tests/with-keyring)
// stop answering, as a hung or swapped-out daemon does, until Resume() or
// the end of the object. Calls sent meanwhile wait on the bus and are
// answered once it runs again, unless the bus gave up on them first.
class StoppedKeyring {
  public:
    StoppedKeyring() {
        const char* pid = std::getenv("LUMIDO_KEYRING_PID");
        m_pid = pid ? static_cast<pid_t>(std::atol(pid)) : 0;
        if (m_pid <= 0 || ::kill(m_pid, SIGSTOP) != 0) {
            m_pid = 0;
            return;
        }
        // Stopped once the kernel says so, which follows the signal at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (State() != 'T' && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StoppedKeyring(const StoppedKeyring&) = delete;
    StoppedKeyring& operator=(const StoppedKeyring&) = delete;
    ~StoppedKeyring() { Resume(); }

    // False when there is no daemon of ours to stop (not run under
    // tests/with-keyring).
    bool Stopped() const { return m_pid > 0 && State() == 'T'; }

    void Resume() {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

  private:
    // The process state letter from /proc/<pid>/stat (after "(name) ").
    char State() const {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::size_t paren = text.rfind(") ");
        return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
    }

    pid_t m_pid = 0;
};
