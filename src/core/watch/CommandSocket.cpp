#include "watch/CommandSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/SystemError.h"
#include "base/XdgFolders.h"

namespace {

// A command is a few digits and a line end; anything longer is not one.
constexpr std::size_t kMaxRequest = 16;
// At most this many clients are served at once; one more makes room by
// turning away the one that has waited longest without a command.
constexpr std::size_t kMaxClients = 8;
// Connections that wait in the kernel to be accepted: a burst of them is
// taken in one go, so a client's connect does not fail while we catch up.
constexpr int kBacklog = 64;

const char kAccepted[] = "ok\n";
const char kIgnored[] = "ignored\n";
const char kClosing[] = "closing\n";
const char kBusy[] = "busy\n";
const char kTestDialWaiting[] = "waiting\n";
// How long a client waits before it asks a busy monitor again.
constexpr int kBusyPauseMs = 50;

using base::Fail;
using base::FailureKind;
using Status = base::Result<void>;

base::Failure Errno(const std::string& what) {
    return base::ErrnoFailure(what, errno);
}

std::string AccessRefused(const std::string& path) {
    return "Access to the monitor's socket " + path + " was refused";
}

std::string ParentOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// The folder of the socket must be ours and closed to everybody else: that
// is what keeps other users away from the socket.
Status FolderIsPrivate(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return Errno("Cannot use the folder " + folder);
    if (!S_ISDIR(st.st_mode))
        return Fail(FailureKind::kDenied,
                    "The folder " + folder + " is not a private folder of this user");
    // Someone else made it first (a name in /tmp is anybody's to take): no
    // monitor of this user can listen there.
    if (st.st_uid != ::geteuid()) {
        return Fail(FailureKind::kDenied,
                    "The folder " + folder +
                        " is not a private folder of this user: it belongs to another user, "
                        "so no monitor of this user can listen there (set XDG_RUNTIME_DIR, or "
                        "have that folder removed)");
    }
    if ((st.st_mode & 077) != 0) {
        return Fail(FailureKind::kDenied,
                    "The folder " + folder + " is open to other users (it must have mode 0700)");
    }
    return {};
}

Status MakePrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Errno("Cannot make the folder " + folder);
    struct stat st {};
    // A folder of our own that an earlier umask left open is closed again.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    return FolderIsPrivate(folder);
}

Status MakeAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return Fail(FailureKind::kInvalid, "The socket path is too long: " + path);
    std::memcpy(address->sun_path, path.data(), path.size());
    return {};
}

// Whether a monitor answers on the socket at this path.
bool SomeoneListens(const std::string& path) {
    sockaddr_un address{};
    if (!MakeAddress(path, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A full backlog (EAGAIN) also means a live listener.
    const bool live = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return live;
}

bool PeerIsUs(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}

// The commands that the monitor takes, spelt exactly so.
int ParseCommand(std::string text) {
    const std::size_t end = text.find('\n');
    if (end != std::string::npos)
        text.resize(end);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    for (const int command : {monitor_command::kTestDial, monitor_command::kNothing}) {
        if (text == std::to_string(command))
            return command;
    }
    return 0;
}

// Waits for the descriptor until the deadline; false when time ran out.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// One connection: the command, and the monitor's answer. `busy` when the
// monitor had no room for us.
Status SendOnce(int command, const std::string& path, const sockaddr_un& address,
                std::chrono::steady_clock::time_point deadline, bool* busy) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Errno("Cannot make a socket");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) {
            return Fail(FailureKind::kNotFound,
                        "No monitor is running (nothing listens on " + path + ")");
        }
        if (errno == EACCES)
            return Fail(FailureKind::kDenied, AccessRefused(path));
        if (errno == EAGAIN) {
            *busy = true;  // its queue of connections is full
            return Fail(FailureKind::kBusy, {});
        }
        return Errno("Cannot reach the monitor on " + path);
    }
    if (!PeerIsUs(fd))
        return Fail(FailureKind::kDenied, "The socket " + path + " belongs to another user");

    const std::string request = std::to_string(command) + "\n";
    std::size_t sent = 0;
    // A monitor that turned us away has closed its end, but its answer is
    // still there to read.
    std::optional<base::Failure> sendError;
    while (sent < request.size() && !sendError) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!WaitFor(fd, POLLOUT, deadline))
                return Fail(FailureKind::kUnavailable, "The monitor does not answer");
        } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            sendError = Errno("Cannot send the command");
        } else if (n < 0 && errno != EINTR) {
            return Errno("Cannot send the command");
        }
    }
    ::shutdown(fd, SHUT_WR);

    std::string answer;
    char buffer[32];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
            if (answer.size() > kMaxRequest)
                break;
        } else if (n < 0 && errno == EAGAIN) {
            if (!WaitFor(fd, POLLIN, deadline))
                return Fail(FailureKind::kUnavailable, "The monitor does not answer");
        } else if (n == 0 || errno != EINTR) {
            break;  // the end of the answer, or a fault
        }
    }
    if (answer.empty() && sendError)
        return *sendError;
    if (answer == kAccepted)
        return {};
    if (answer == kIgnored) {
        return Fail(FailureKind::kInvalid,
                    "The monitor does not take command " + std::to_string(command));
    }
    if (answer == kBusy) {
        *busy = true;
        return Fail(FailureKind::kBusy, {});
    }
    if (answer == kTestDialWaiting)
        return Fail(FailureKind::kBusy, "A Test Dial is already waiting; this one was not taken");
    if (answer == kClosing)
        return Fail(FailureKind::kUnavailable, "The monitor is closing; the command was not taken");
    return Fail(FailureKind::kUnavailable, "The monitor gave no answer");
}

}  // namespace

namespace monitor_command {

std::string DefaultSocketPath() {
    return base::LumidoRuntimeFolder() + "/monitor.sock";
}

base::Result<void> Send(int command, const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    sockaddr_un address{};
    if (Status made = MakeAddress(path, &address); !made)
        return made;
    // A folder that is there but not ours alone is why no monitor can be
    // reached, whatever is or is not inside it.
    struct stat st {};
    if (const std::string folder = ParentOf(path); ::lstat(folder.c_str(), &st) == 0) {
        if (Status mine = FolderIsPrivate(folder); !mine)
            return mine;
    }
    if (::lstat(path.c_str(), &st) != 0) {
        // A folder this user may not enter hides whether a monitor runs.
        if (errno == EACCES)
            return Fail(FailureKind::kDenied, AccessRefused(path));
        return Fail(FailureKind::kNotFound,
                    "No monitor is running (there is no socket " + path + ")");
    }
    if (Status folder = FolderIsPrivate(ParentOf(path)); !folder)
        return folder;

    // A monitor busy with other clients is asked again a little later, for
    // as long as the time allows.
    for (;;) {
        bool busy = false;
        Status result = SendOnce(command, path, address, deadline, &busy);
        if (!busy)
            return result;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= kBusyPauseMs)
            return Fail(FailureKind::kBusy,
                        "The monitor is busy with other connections; try again");
        ::poll(nullptr, 0, kBusyPauseMs);
    }
}

}  // namespace monitor_command

CCommandServer::CCommandServer(QObject* parent) : QObject(parent) {}

CCommandServer::~CCommandServer() {
    Close();
}

base::Result<void> CCommandServer::Listen(const std::string& path) {
    Close();

    sockaddr_un address{};
    if (Status made = MakeAddress(path, &address); !made)
        return made;
    if (Status folder = MakePrivateFolder(ParentOf(path)); !folder)
        return folder;

    // One monitor per socket: the lock is held for as long as it listens, so
    // a second monitor never takes over the socket of a live one.
    const std::string lockPath = path + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return Errno("Cannot open " + lockPath);
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0 || SomeoneListens(path)) {
        ::close(lockFd);
        return Fail(FailureKind::kBusy, "Another monitor is already running (" + path + ")");
    }

    // Whatever socket is still there was left by a monitor that is gone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            ::close(lockFd);
            return Fail(FailureKind::kWrongKind, path + " is in the way: it is not a socket");
        }
        ::unlink(path.c_str());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
        const base::Failure failure = Errno("Cannot listen on " + path);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        ::close(lockFd);
        return failure;
    }

    m_path = path;
    m_lockPath = lockPath;
    m_listenFd = fd;
    m_lockFd = lockFd;
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &CCommandServer::Accept);
    return {};
}

void CCommandServer::Close() {
    while (!m_clients.empty())
        Drop(m_clients.front().fd);
    if (m_acceptNotifier) {
        m_acceptNotifier->setEnabled(false);
        m_acceptNotifier->deleteLater();
        m_acceptNotifier = nullptr;
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(m_path.c_str());
    }
    if (m_lockFd >= 0) {
        // The lock file stays: removing it could let two monitors hold two
        // different locks of the same name.
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    m_path.clear();
    m_lockPath.clear();
}

CCommandServer::Client* CCommandServer::Find(int fd) {
    auto it = std::find_if(m_clients.begin(), m_clients.end(),
                           [fd](const Client& c) { return c.fd == fd; });
    return it == m_clients.end() ? nullptr : &*it;
}

void CCommandServer::Accept() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!PeerIsUs(fd)) {
            ::close(fd);
            continue;
        }
        if (m_clients.size() >= kMaxClients)
            MakeRoom();
        Client client;
        client.fd = fd;
        client.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(client.notifier, &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
        client.timer = new QTimer(this);
        client.timer->setSingleShot(true);
        connect(client.timer, &QTimer::timeout, this, [this, fd] { Drop(fd); });
        client.timer->start(m_clientTimeoutMs);
        m_clients.push_back(client);
        // A client sends its command right after it connects: one whose
        // command is there already is served now, and holds no place.
        Read(fd);
    }
}

// The client that came first has had the longest time to send its
// command: it is served if the command has come meanwhile, and otherwise
// told that the monitor is busy. Idle clients, however many, so never
// keep a Test Dial out.
void CCommandServer::MakeRoom() {
    if (m_clients.empty())
        return;
    const int oldest = m_clients.front().fd;
    Read(oldest);
    if (!Find(oldest))
        return;
    [[maybe_unused]] const ssize_t n =
        ::send(oldest, kBusy, std::strlen(kBusy), MSG_NOSIGNAL | MSG_DONTWAIT);
    Drop(oldest);
}

void CCommandServer::Read(int fd) {
    Client* client = Find(fd);
    if (!client)
        return;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            client->received.append(buffer, static_cast<std::size_t>(n));
            if (client->received.size() > kMaxRequest) {
                Drop(fd);
                return;
            }
            if (client->received.find('\n') != std::string::npos) {
                Finish(fd);
                return;
            }
        } else if (n == 0) {
            // The client has said all it has to say.
            Finish(fd);
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else if (errno != EINTR) {
            Drop(fd);
            return;
        }
    }
}

void CCommandServer::Finish(int fd) {
    Client* client = Find(fd);
    if (!client)
        return;
    int command = ParseCommand(client->received);
    const char* reply = command != 0 ? kAccepted : kIgnored;
    if (command != 0 && m_closing) {
        // Nothing new starts once the monitor is closing.
        reply = kClosing;
        command = 0;
    } else if (command == monitor_command::kTestDial && m_testDialWaiting && m_testDialWaiting()) {
        reply = kTestDialWaiting;
        command = 0;
    }
    [[maybe_unused]] const ssize_t n =
        ::send(fd, reply, std::strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
    Drop(fd);
    // Handled after the client has its answer and is gone, so a long
    // handling never keeps it waiting.
    if (command != 0)
        Q_EMIT commandReceived(command);
}

void CCommandServer::Drop(int fd) {
    auto it = std::find_if(m_clients.begin(), m_clients.end(),
                           [fd](const Client& c) { return c.fd == fd; });
    if (it == m_clients.end())
        return;
    it->notifier->setEnabled(false);
    it->notifier->deleteLater();
    it->timer->stop();
    it->timer->deleteLater();
    ::close(it->fd);
    m_clients.erase(it);
}
