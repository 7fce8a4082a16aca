/*
 * Runs a CHayesModem behind a pseudo-terminal: one thread carries bytes between the master end and
 * the modem, while other threads change settings and read the records. m_mutex guards the modem
 * and the records; Run() holds it except while it emits queued signals and sleeps in poll(). A
 * setter changes state under the lock and then writes to the wake pipe, so that the sleeping loop
 * works out its timeout afresh. Callbacks from the modem record what came in and queue Qt signals
 * for the loop to emit. Stop() joins the thread before it closes the descriptors.
 */
#include "sim/ModemSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/SystemError.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes that the other side has not read yet are kept up to this amount;
// beyond it a modem's output is lost, as on a real line without flow control.
constexpr std::size_t kMaxUnsent = 64 * 1024;

// Resetting to -1 makes a second call harmless: the kernel may already have given the old number
// to another file.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

CModemSimulator::CModemSimulator(QObject* parent) : QObject(parent) {
    // The callbacks run inside calls into m_modem, with m_mutex already held. Locking it again
    // here would deadlock, and so would a receiver that called back, hence signals are queued in
    // m_toEmit instead of emitted.
    m_modem.onCommandLine = [this](const std::string& line) {
        CommandLine entry{QDateTime::currentDateTime(), line};
        m_commands.push_back(entry);
        m_changed.notify_all();
        const QString text = QString::fromLatin1(line.data(), qsizetype(line.size()));
        m_toEmit.push_back([this, entry, text] { Q_EMIT commandReceived(entry.time, text); });
    };
    m_modem.onDial = [this](const std::string& number) {
        m_dials.push_back(number);
        const QString text = QString::fromLatin1(number.data(), qsizetype(number.size()));
        m_toEmit.push_back([this, text] { Q_EMIT dialled(text); });
    };
    m_modem.onPage = [this](const std::string& text) {
        m_pages.push_back(text);
        m_changed.notify_all();
        const QString page = QString::fromLatin1(text.data(), qsizetype(text.size()));
        m_toEmit.push_back([this, page] { Q_EMIT pageReceived(page); });
    };
}

CModemSimulator::~CModemSimulator() {
    Stop();
}

bool CModemSimulator::Start(std::string* error) {
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        return true;
    auto fail = [&](const char* what) {
        // The message is built before the descriptors are closed, since close() may overwrite
        // errno.
        if (error)
            *error = base::ErrnoMessage(what, errno);
        CloseFd(m_keepOpen);
        CloseFd(m_master);
        CloseFd(m_wake[0]);
        CloseFd(m_wake[1]);
        return false;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return fail("posix_openpt");
    // The slave end cannot be opened until it is unlocked, so this comes before the open() below.
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail("ptsname");
    m_slavePath = name;
    // No line discipline between the two ends: bytes pass as they are.
    termios raw{};
    // With the usual terminal settings the kernel would echo the modem's answers back to it as
    // input and turn CR into NL on the way to the reader.
    if (::tcgetattr(m_master, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B9600);
        ::cfsetospeed(&raw, B9600);
        ::tcsetattr(m_master, TCSANOW, &raw);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_keepOpen = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_keepOpen < 0)
        return fail("open pseudo-terminal");
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe");
    // An earlier Stop() leaves m_stop true, which would end the new thread's loop at once. The
    // thread waits for m_mutex until Start() returns.
    m_stop = false;
    m_hangUp = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CModemSimulator::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_stop = true;
    }
    Wake();
    // Joined without the lock, because Run() must take it again after poll() before it can see
    // m_stop.
    m_thread.join();
    std::lock_guard lock(m_mutex);
    CloseLine();
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

bool CModemSimulator::Running() const {
    std::lock_guard lock(m_mutex);
    // After a hang-up the thread still runs but m_master is -1, so this gives false.
    return m_thread.joinable() && m_master >= 0;
}

std::string CModemSimulator::SlavePath() const {
    std::lock_guard lock(m_mutex);
    return m_slavePath;
}

void CModemSimulator::Wake() {
    if (m_wake[1] >= 0) {
        // The pipe does not block. If it is full the write fails, but the bytes already in it wake
        // poll() just as well.
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
    }
}

template <typename F>
void CModemSimulator::Change(F&& change) {
    {
        // The change runs before this returns, so lambdas may capture locals by reference, as
        // SetDialResult() does with `known`. Without a running thread the change simply stays in
        // the modem until Start().
        std::lock_guard lock(m_mutex);
        change();
    }
    Wake();
}

bool CModemSimulator::SetDialResult(const std::string& result, std::chrono::milliseconds after) {
    bool known = false;
    Change([&] { known = m_modem.SetDialResult(result, after); });
    return known;
}

void CModemSimulator::SetDialTone(bool present) {
    Change([&] { m_modem.SetDialTone(present); });
}
void CModemSimulator::SetFirmware(const CHayesModem::Firmware& firmware) {
    Change([&] { m_modem.SetFirmware(firmware); });
}
void CModemSimulator::SetCallerId(const std::string& number, const std::string& name) {
    Change([&] { m_modem.SetCallerId(number, name); });
}

void CModemSimulator::SetCallerIdAlways(bool on) {
    Change([&] { m_modem.SetCallerIdAlways(on); });
}
void CModemSimulator::SetListenTime(std::chrono::milliseconds time) {
    Change([&] { m_modem.SetListenTime(time); });
}
void CModemSimulator::Ring(int count, std::chrono::milliseconds firstAfter) {
    Change([&] { m_modem.Ring(count, Clock::now() + firstAfter); });
}
void CModemSimulator::SetSilent(bool on) {
    Change([&] { m_modem.SetSilent(on); });
}
void CModemSimulator::SetChatter(bool on) {
    Change([&] { m_modem.SetChatter(on, Clock::now()); });
}
void CModemSimulator::SetGarbage(bool on) {
    Change([&] { m_modem.SetGarbage(on); });
}
void CModemSimulator::SetNoEcho(bool on) {
    Change([&] { m_modem.SetNoEcho(on); });
}
void CModemSimulator::SetAnswerDelay(std::chrono::milliseconds delay) {
    Change([&] { m_modem.SetAnswerDelay(delay); });
}
void CModemSimulator::SetPaced(bool on) {
    Change([&] { m_paced = on; });
}
void CModemSimulator::HangUpLine() {
    // Only a request: Run() closes the descriptors itself, so they never vanish while it is
    // polling them.
    Change([&] { m_hangUp = true; });
}

std::vector<CModemSimulator::CommandLine> CModemSimulator::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}
std::vector<std::string> CModemSimulator::CommandTexts() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& c : m_commands)
        texts.push_back(c.line);
    return texts;
}
std::vector<std::string> CModemSimulator::DialStrings() const {
    std::lock_guard lock(m_mutex);
    return m_dials;
}
std::vector<std::string> CModemSimulator::Pages() const {
    std::lock_guard lock(m_mutex);
    return m_pages;
}

bool CModemSimulator::WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Counts everything recorded so far, not just what arrives during the wait: with three
    // commands recorded, a wait for two returns at once. The mutex is released while waiting, so
    // Run() can add entries.
    return m_changed.wait_for(lock, timeout, [&] { return m_commands.size() >= count; });
}
bool CModemSimulator::WaitForPages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_pages.size() >= count; });
}

void CModemSimulator::CloseLine() {
    CloseFd(m_keepOpen);
    CloseFd(m_master);
    m_unsent.clear();
}

void CModemSimulator::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_hangUp) {
            CloseLine();
            m_hangUp = false;
        }
        const auto now = Clock::now();
        m_modem.Advance(now);
        m_unsent += m_modem.TakeOutput();
        // Drops the oldest bytes: with 100 over the limit, the first 100 go and the newest 64 KiB
        // stay.
        if (m_unsent.size() > kMaxUnsent)
            m_unsent.erase(0, m_unsent.size() - kMaxUnsent);
        if (m_master >= 0 && !m_unsent.empty()) {
            const std::size_t size = m_paced ? 1 : m_unsent.size();
            const ssize_t n = ::write(m_master, m_unsent.data(), size);
            // A full or failing pseudo-terminal takes nothing, and the bytes stay for a later
            // turn.
            if (n > 0)
                m_unsent.erase(0, static_cast<std::size_t>(n));
        }

        pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_master, POLLIN, 0}};
        // While pacing, POLLOUT is left out: the master is nearly always writable, so poll() would
        // return at once and the 1 ms timeout would not space the bytes.
        const bool pacing = m_paced && m_master >= 0 && !m_unsent.empty();
        if (m_master >= 0 && !m_unsent.empty() && !pacing)
            fds[1].events |= POLLOUT;
        int timeoutMs = pacing ? 1 : -1;
        const auto deadline = m_modem.NextDeadline();
        if (deadline != CHayesModem::TimePoint::max()) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout. A
            // deadline already past gives 0, and a distant one is cut to a minute, after which the
            // loop reckons again.
            const auto ms =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int untilDeadline = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
            timeoutMs = timeoutMs < 0 ? untilDeadline : std::min(timeoutMs, untilDeadline);
        }
        const nfds_t count = m_master >= 0 ? 2 : 1;
        std::vector<std::function<void()>> signals;
        signals.swap(m_toEmit);
        lock.unlock();
        // Emitted without the lock, so that a receiver may ask for more.
        for (const auto& emitSignal : signals)
            emitSignal();
        const int ready = ::poll(fds, count, timeoutMs);
        lock.lock();
        if (ready <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // The pipe is emptied until read() finds nothing; a byte left behind would make every
            // later poll() return at once.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        // Input is looked at before the error flags, so bytes that arrived ahead of a hang-up are
        // still read.
        if (count == 2 && m_master >= 0 && (fds[1].revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                m_modem.Receive(std::string(buffer, static_cast<std::size_t>(n)), Clock::now());
        } else if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            CloseLine();
        }
    }
}
