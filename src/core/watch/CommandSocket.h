#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"

class QSocketNotifier;
class QTimer;

// The running monitor's command socket: a local socket that only the user
// who runs the monitor can reach, taking one command number per connection.
namespace monitor_command {

inline constexpr int kTestDial = 1025;
inline constexpr int kNothing = 101;

// $XDG_RUNTIME_DIR/lumido/monitor.sock; without XDG_RUNTIME_DIR the same
// name in a private folder lumido-<uid> under the temporary directory.
std::string DefaultSocketPath();

// Sends one command to the monitor listening at `path` and waits at most
// `timeoutMs` for its answer. Success: the monitor took the command. A
// failure says why for the user; its kind is kNotFound when nothing listens,
// kInvalid when a monitor answered that it does not take that command,
// kUnavailable when it is closing or gives no answer, kDenied when the
// socket or its folder is not this user's alone, kBusy when it had no room
// or a Test Dial is already waiting.
base::Result<void> Send(int command, const std::string& path, int timeoutMs = 5000);

}  // namespace monitor_command

// The monitor's end of the command socket. It lives on the thread that made
// it and serves its connections from that thread's event loop.
class CCommandServer : public QObject {
    Q_OBJECT
  public:
    explicit CCommandServer(QObject* parent = nullptr);
    ~CCommandServer() override;

    // Starts listening. Fails when another monitor already listens there
    // (kBusy), or the folder is not private (kDenied), or the socket cannot be
    // made; the detail says which. A socket left behind by a monitor that
    // died is replaced.
    base::Result<void> Listen(const std::string& path);
    void Close();
    bool Listening() const { return m_listenFd >= 0; }
    const std::string& Path() const { return m_path; }

    // From now on every command is answered "the monitor is closing" and
    // not taken; the socket stays, so a client learns why.
    void SetClosing() { m_closing = true; }

    // A client that has not sent its command within this time is dropped.
    void SetClientTimeout(int ms) { m_clientTimeoutMs = ms; }

    // Asked when a Test Dial comes: true while another is still waiting to
    // begin. Each holds the line for minutes, so one waits at most; any more
    // are answered "a Test Dial is already waiting" and not taken.
    void SetTestDialWaiting(std::function<bool()> waiting) {
        m_testDialWaiting = std::move(waiting);
    }

  Q_SIGNALS:
    // Only the commands that the monitor takes: Test Dial and the empty one.
    void commandReceived(int command);

  private:
    struct Client {
        int fd = -1;
        std::string received;
        QSocketNotifier* notifier = nullptr;
        QTimer* timer = nullptr;
    };

    void Accept();
    void MakeRoom();
    void Read(int fd);
    void Finish(int fd);
    void Drop(int fd);
    Client* Find(int fd);

    std::string m_path;
    std::string m_lockPath;
    int m_listenFd = -1;
    int m_lockFd = -1;
    QSocketNotifier* m_acceptNotifier = nullptr;
    std::vector<Client> m_clients;
    // Long enough for a client on a busy machine: it sends its command at once.
    int m_clientTimeoutMs = 500;
    bool m_closing = false;
    std::function<bool()> m_testDialWaiting;
};
