#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Waits in the kernel for the ring-indicator line of a serial port to change,
// on a thread of its own, so that an idle line costs no wake-up at all.
//
// The thread sleeps in an ioctl that only a change of the line, a hang-up of
// the port or a signal ends; Stop() wakes it with a signal meant for that
// thread alone and returns once it has ended, whatever moment it is caught in.
class CRingLineWaiter {
  public:
    enum class Event {
        Changed,  // the ring line changed: read its level and count
        Refused,  // the driver cannot wait for modem lines; the thread has ended
        Failed,   // the wait failed otherwise (the port hung up); the thread has ended
    };
    // Called on the waiter's thread; must only hand the event on.
    using Notify = std::function<void(Event)>;

    CRingLineWaiter() = default;
    ~CRingLineWaiter() { Stop(); }
    CRingLineWaiter(const CRingLineWaiter&) = delete;
    CRingLineWaiter& operator=(const CRingLineWaiter&) = delete;

    // Starts waiting on `fd`, which must stay open until Stop() has returned.
    void Start(int fd, Notify notify);
    // Ends the wait and the thread; returns at once when none runs.
    void Stop();
    // A thread was started and not stopped yet (it may have ended on its own).
    bool Started() const { return m_thread.joinable(); }

    // Errors by which a driver says that it cannot wait for modem lines.
    static bool IsRefusal(int error);

  private:
    void Run(int fd);
    void MarkEnded();

    std::thread m_thread;
    Notify m_notify;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_endedChanged;
    bool m_ended = false;
};
