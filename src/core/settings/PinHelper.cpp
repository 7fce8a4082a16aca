#include "settings/PinHelper.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/SystemError.h"

extern char** environ;

namespace {

// More than any PIN or reason; a helper that writes on is cut off there.
constexpr std::size_t kMaxAnswer = 64 * 1024;

// Closes a descriptor when it goes.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Sends all of `input`, then says there is no more; false when the helper
// stopped reading (it has then answered or died).
bool SendAll(int fd, std::string_view input) {
    while (!input.empty()) {
        const ssize_t n = ::send(fd, input.data(), input.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        input.remove_prefix(static_cast<std::size_t>(n));
    }
    return ::shutdown(fd, SHUT_WR) == 0;
}

enum class ReadEnd { kAnswered, kTimedOut, kStopped };

// Reads to the end, the deadline, or until `stopFd` becomes readable.
ReadEnd ReadUntil(int fd, int stopFd, std::chrono::steady_clock::time_point deadline,
                  std::string& output) {
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ReadEnd::kTimedOut;
        // A descriptor below 0 is left out by poll.
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(p, 2, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR)
            return ReadEnd::kAnswered;
        if (ready <= 0)
            continue;
        if (p[1].revents != 0)
            return ReadEnd::kStopped;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return ReadEnd::kAnswered;
        output.append(buf, static_cast<std::size_t>(n));
        if (output.size() > kMaxAnswer)
            return ReadEnd::kAnswered;
    }
}

void Reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

CHelperPinStore::CHelperPinStore(std::string helperPath, std::chrono::milliseconds patience)
    : m_path(std::move(helperPath)), m_patience(patience) {}

base::Result<std::string> CHelperPinStore::Run(const char* mode, std::string_view input,
                                               std::chrono::milliseconds patience,
                                               const std::stop_token& stop) const {
    using base::Fail;
    using base::FailureKind;
    const char* const kStopped = "no answer before the wait was ended";
    if (stop.stop_requested())
        return Fail(FailureKind::kUnavailable, kStopped);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return base::ErrnoFailure("no socket for the PIN helper", errno);
    Fd ours{pair[0]};
    Fd theirs{pair[1]};

    // The helper gets its end as standard input and output, keeps standard
    // error (for the journal) and nothing else of ours: not the port, not
    // the command socket.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Signals the program blocks or catches are the helper's defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = m_path;
    std::string modeArg = mode;
    char* argv[] = {path.data(), modeArg.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(theirs.fd);
    theirs.fd = -1;
    if (spawned != 0)
        return base::ErrnoFailure("the PIN helper " + m_path + " cannot be started", spawned);

    // A stop asked for from another thread (the close request) wakes the
    // wait below; one asked for already is seen there at once.
    Fd stopped;
    if (stop.stop_possible())
        stopped.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const std::stop_callback wake(stop, [fd = stopped.fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });
    const auto deadline = std::chrono::steady_clock::now() + patience;
    SendAll(ours.fd, input);
    std::string output;
    const ReadEnd end = ReadUntil(ours.fd, stopped.fd, deadline, output);
    if (end != ReadEnd::kAnswered) {
        ::kill(pid, SIGKILL);
        Reap(pid);
        if (end == ReadEnd::kStopped)
            return Fail(FailureKind::kUnavailable, kStopped);
        const auto ms = patience.count();
        return Fail(FailureKind::kUnavailable,
                    "no answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                                          : std::to_string(ms) + " ms"));
    }
    // It has answered (or closed its end): it exits now, or is made to.
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        Reap(pid);
    }
    if (output.empty())
        return Fail(FailureKind::kUnavailable, "the PIN helper ended without an answer");
    return output;
}

PinAnswer CHelperPinStore::Load() {
    return LoadFor(m_patience, {});
}

PinAnswer CHelperPinStore::LoadWithin(std::chrono::milliseconds limit,
                                      const std::stop_token& stop) {
    return LoadFor(std::min(limit, m_patience), stop);
}

void CHelperPinStore::LoadLater(std::function<void(PinAnswer)> done) {
    // The thread keeps copies of its own: it may outlast this store.
    std::thread([store = CHelperPinStore(m_path, m_patience), done = std::move(done)] {
        done(store.LoadFor(store.m_patience, {}));
    }).detach();
}

PinAnswer CHelperPinStore::LoadFor(std::chrono::milliseconds patience,
                                   const std::stop_token& stop) const {
    const base::Result<std::string> output = Run("load", {}, patience, stop);
    if (!output) {
        if (::access(m_path.c_str(), X_OK) != 0) {
            // No helper at all (the headless program installed without the
            // window program's keyring part): there is no keyring to reach,
            // which is not a keyring that failed. A service may still have
            // its credential.
            if (std::optional<std::string> credential = ReadPinCredential())
                return PinAnswer::Credential(std::move(*credential));
            return PinAnswer::None("no keyring is read: there is no PIN helper " + m_path);
        }
        return PinAnswer::Unavailable(output.Detail());
    }
    return DecodePinAnswer(output.Value());
}

PinStoreResult CHelperPinStore::Store(const std::string& pin) {
    const base::Result<std::string> output = Run("store", pin, m_patience, {});
    if (!output)
        return PinNotStored(output.Detail());
    return DecodeStoreResult(output.Value());
}

std::string ProgramFolder() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    const std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : ".";
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string PinHelperPath() {
    const std::string dir = ProgramFolder();
    std::string beside = dir + "/lumido-pin-helper";
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return dir + "/" LUMIDO_LIBEXEC_FROM_BIN "/lumido/lumido-pin-helper";
}

std::string EncodePinAnswer(const PinAnswer& answer) {
    switch (answer.kind) {
        case PinAnswer::Kind::kPin:
            return (answer.fromCredentialFile ? "C" : "P") + answer.pin;
        case PinAnswer::Kind::kNone:
            return "N" + answer.reason;
        case PinAnswer::Kind::kUnavailable:
            break;
    }
    return "U" + answer.reason;
}

PinAnswer DecodePinAnswer(std::string_view text) {
    if (text.size() > 1 && text.front() == 'P')
        return PinAnswer::Pin(std::string(text.substr(1)));
    if (text.size() > 1 && text.front() == 'C')
        return PinAnswer::Credential(std::string(text.substr(1)));
    if (!text.empty() && text.front() == 'N')
        return PinAnswer::None(std::string(text.substr(1)));
    if (!text.empty() && text.front() == 'U')
        return PinAnswer::Unavailable(std::string(text.substr(1)));
    // Never taken for "none": a garbled answer says nothing about the PIN.
    return PinAnswer::Unavailable("the PIN helper gave an answer it should not");
}

std::string EncodeStoreResult(const PinStoreResult& result) {
    return result ? "O" : "F" + result.Detail();
}

PinStoreResult DecodeStoreResult(std::string_view text) {
    if (text == "O")
        return {};
    if (text.size() > 1 && text.front() == 'F')
        return PinNotStored(std::string(text.substr(1)));
    return PinNotStored("the PIN helper gave an answer it should not");
}
