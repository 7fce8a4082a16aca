#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ResultChecks.h"
#include "watch/CommandSocket.h"

namespace {

using base::FailureKind;

// Runs `work` on a thread of its own while this thread's event loop serves
// the socket, and returns when the work is done.
void WhileServing(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

base::Result<void> SendServed(int command, const std::string& path) {
    base::Result<void> result;
    WhileServing([&] { result = monitor_command::Send(command, path); });
    return result;
}

// What a send that failed says: its kind, and whether its detail holds `text`.
::testing::AssertionResult FailedWith(const base::Result<void>& sent, FailureKind kind,
                                      const std::string& text) {
    if (sent)
        return ::testing::AssertionFailure() << "it was accepted";
    if (sent.Kind() != kind || sent.Detail().find(text) == std::string::npos)
        return ::testing::AssertionFailure()
               << "kind " << static_cast<int>(sent.Kind()) << ": " << sent.Detail();
    return ::testing::AssertionSuccess();
}

int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends back before it closes, or before 10 s pass.
std::string ReadToEnd(int fd) {
    std::string answer;
    char buffer[64];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

// A client that writes these bytes as they are and reads the answer.
std::string RawExchange(const std::string& path, const std::string& bytes) {
    const int fd = Connect(path);
    if (fd < 0)
        return "(no connection)";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the server has had enough
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer = ReadToEnd(fd);
    ::close(fd);
    return answer;
}

// Another user of the machine: the tests run as root, so that a forked child
// can become `nobody` and meet the socket as a stranger would.
struct Stranger {
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<Stranger> FindStranger() {
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* pw = ::getpwnam("nobody");
    if (!pw || pw->pw_uid == 0)
        return std::nullopt;
    return Stranger{pw->pw_uid, pw->pw_gid};
}

void BecomeStranger(const Stranger& who) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
        ::setresuid(who.uid, who.uid, who.uid) != 0)
        ::_exit(99);
}

// Why a test cannot meet the socket as the stranger; nullptr when it can.
// The stranger must pass through the test's own folder.
const char* NoStranger(const std::optional<Stranger>& who, const std::filesystem::path& folder) {
    if (!who)
        return "needs root to act as another user";
    const pid_t child = ::fork();
    if (child == 0) {
        BecomeStranger(*who);
        ::_exit(::access(folder.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the temporary folder is closed to other users";
    return nullptr;
}

#define REQUIRE_STRANGER(name)                           \
    const std::optional<Stranger> name = FindStranger(); \
    if (const char* why = NoStranger(name, m_root))      \
    GTEST_SKIP() << why

// Runs `work` in a child process as the stranger and returns what it wrote,
// while this thread's event loop serves the socket.
std::string AsStranger(const Stranger& who, const std::function<std::string()>& work) {
    int out[2];
    if (::pipe(out) != 0)
        return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        BecomeStranger(who);
        const std::string text = work();
        [[maybe_unused]] const ssize_t n = ::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    WhileServing([&] {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            text += "(the stranger's process ended with status " + std::to_string(status) + ")";
    });
    ::close(out[0]);
    return text;
}

class CommandSocketTest : public testing::Test {
  protected:
    void SetUp() override {
        // A short name of its own: a socket's path has room for 107 bytes.
        std::string root = testing::TempDir() + "watch_socket.XXXXXX";
        ASSERT_NE(::mkdtemp(root.data()), nullptr);
        m_root = root;
        // Open to pass through, as the temporary folder is: the tests that
        // meet the socket as another user start from here.
        ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
        m_path = (m_root / "lumido" / "monitor.sock").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::filesystem::path m_root;
    std::string m_path;
};

TEST_F(CommandSocketTest, TakesTestDialAndTheEmptyCommandOnly) {
    CCommandServer server;
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    QSignalSpy received(&server, &CCommandServer::commandReceived);

    struct Case {
        std::string bytes;
        std::string answer;  // empty: dropped without a word
        int command;         // 0: nothing reaches the monitor
    };
    const std::vector<Case> cases = {
        {"1025\n", "ok\n", 1025},
        {"101\n", "ok\n", 101},
        {"1025", "ok\n", 1025},
        {"1025\r\n", "ok\n", 1025},
        {"1024\n", "ignored\n", 0},
        {"2\n", "ignored\n", 0},  // the cancel command would close a window
        {"abc\n", "ignored\n", 0},
        {"", "ignored\n", 0},
        {" 1025\n", "ignored\n", 0},
        {"01025\n", "ignored\n", 0},
        {"1025 101\n", "ignored\n", 0},
        {std::string("10\0"
                     "25\n",
                     5),
         "ignored\n", 0},
        {std::string(100000, '1'), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 20)));
        received.clear();
        std::string answer;
        WhileServing([&] { answer = RawExchange(m_path, c.bytes); });
        QCoreApplication::processEvents();
        EXPECT_EQ(answer, c.answer);
        if (c.command != 0) {
            ASSERT_EQ(received.size(), 1);
            EXPECT_EQ(received.at(0).at(0).toInt(), c.command);
        } else {
            EXPECT_EQ(received.size(), 0);
        }
    }

    // Still serving after all that, through the program's own client.
    received.clear();
    EXPECT_TRUE(Succeeded(SendServed(1025, m_path)));
    EXPECT_TRUE(FailedWith(SendServed(7, m_path), FailureKind::kInvalid, "7"));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toInt(), 1025);
}

// Each Test Dial holds the line for minutes: while one waits to begin,
// another is answered so and not taken; other commands are.
TEST_F(CommandSocketTest, OneTestDialWaitsAtMost) {
    CCommandServer server;
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    QSignalSpy received(&server, &CCommandServer::commandReceived);
    bool waiting = false;
    server.SetTestDialWaiting([&] { return waiting; });
    struct Case {
        bool waiting;
        int command;
        bool taken;
    };
    for (const Case& c : {Case{false, 1025, true}, Case{true, 1025, false}, Case{true, 101, true},
                          Case{false, 1025, true}}) {
        SCOPED_TRACE(std::to_string(c.command) + (c.waiting ? " while one waits" : ""));
        waiting = c.waiting;
        received.clear();
        const base::Result<void> sent = SendServed(c.command, m_path);
        QCoreApplication::processEvents();
        if (c.taken) {
            EXPECT_TRUE(Succeeded(sent));
            EXPECT_EQ(received.size(), 1);
        } else {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.Error(),
                      base::Fail(FailureKind::kBusy,
                                 "A Test Dial is already waiting; this one was not taken"));
            EXPECT_EQ(received.size(), 0);
        }
    }
}

// Once the monitor is closing nothing new starts: every command is answered
// with the reason and none reaches the monitor; the client passes it on.
TEST_F(CommandSocketTest, WhileClosingNoCommandIsTakenAndTheClientSaysWhy) {
    CCommandServer server;
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    QSignalSpy received(&server, &CCommandServer::commandReceived);
    server.SetClosing();
    for (const char* request : {"1025\n", "101\n"}) {
        SCOPED_TRACE(request);
        std::string answer;
        WhileServing([&] { answer = RawExchange(m_path, request); });
        EXPECT_EQ(answer, "closing\n");
    }
    const base::Result<void> sent = SendServed(1025, m_path);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.Error(), base::Fail(FailureKind::kUnavailable,
                                       "The monitor is closing; the command was not taken"));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 0);
}

TEST_F(CommandSocketTest, FolderAndSocketAreTheUsersAlone) {
    CCommandServer server;
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    struct stat folder {};
    struct stat socket {};
    ASSERT_EQ(::stat((m_root / "lumido").c_str(), &folder), 0);
    ASSERT_EQ(::lstat(m_path.c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    server.Close();
    EXPECT_FALSE(std::filesystem::exists(m_path)) << "the socket goes with the monitor";
}

TEST_F(CommandSocketTest, ASlowClientIsDroppedAndKeepsNobodyWaiting) {
    CCommandServer server;
    server.SetClientTimeout(200);
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    QSignalSpy received(&server, &CCommandServer::commandReceived);

    const int slow = Connect(m_path);
    ASSERT_GE(slow, 0);
    // The silent client does not hold up the next one...
    EXPECT_TRUE(Succeeded(SendServed(101, m_path)));
    // ...and is closed without an answer once its time is up.
    std::string answer = "(still open)";
    WhileServing([&] { answer = ReadToEnd(slow); });
    ::close(slow);
    EXPECT_EQ(answer, "");
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 1);
}

// Left at its default, the server gives a silent client half a second.
// Timed by the order of timers on the same event loop, not by a clock: a
// quarter second set before the client connects ends before the server's
// half second can; three quarters set once the server has taken the client
// end after it.
TEST_F(CommandSocketTest, ByDefaultASilentClientIsDroppedAfterHalfASecond) {
    CCommandServer server;
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    // Whether the server has closed its end: the client reads the end of
    // the stream then, and would wait otherwise.
    const auto closed = [](int fd) {
        char byte;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    };
    QEventLoop loop;
    std::optional<bool> closedEarly, closedLate;
    int slow = -1;
    QTimer::singleShot(250, Qt::PreciseTimer, &loop, [&] { closedEarly = closed(slow); });
    slow = Connect(m_path);
    ASSERT_GE(slow, 0);
    // The server takes the client and starts its time (a timer of its own).
    for (int i = 0; i < 1000 && server.findChildren<QTimer*>().empty(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_FALSE(server.findChildren<QTimer*>().empty());
    QTimer::singleShot(750, Qt::PreciseTimer, &loop, [&] {
        closedLate = closed(slow);
        loop.quit();
    });
    loop.exec();
    ::close(slow);
    EXPECT_EQ(closedEarly, false);
    EXPECT_EQ(closedLate, true);
}

TEST_F(CommandSocketTest, ALiveMonitorKeepsItsSocketAStaleOneIsReplaced) {
    auto first = std::make_unique<CCommandServer>();
    ASSERT_TRUE(Succeeded(first->Listen(m_path)));

    CCommandServer second;
    const base::Result<void> listening = second.Listen(m_path);
    ASSERT_FALSE(listening);
    EXPECT_NE(listening.Detail().find("already running"), std::string::npos) << listening.Detail();
    EXPECT_TRUE(Succeeded(SendServed(1025, m_path))) << "the first still serves";

    // A monitor that died left its socket file behind.
    first.reset();
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(m_path));
    EXPECT_TRUE(FailedWith(monitor_command::Send(1025, m_path), FailureKind::kNotFound, ""));

    ASSERT_TRUE(Succeeded(second.Listen(m_path)));
    EXPECT_TRUE(Succeeded(SendServed(1025, m_path)));
}

TEST_F(CommandSocketTest, TheClientSaysWhenNoMonitorRuns) {
    EXPECT_TRUE(FailedWith(monitor_command::Send(1025, m_path), FailureKind::kNotFound,
                           "No monitor is running"));
}

TEST_F(CommandSocketTest, AnOpenFolderIsClosedAgainAndRefused) {
    const std::filesystem::path folder = m_root / "lumido";
    // An earlier run under a loose umask left our own folder open.
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    CCommandServer server;
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Opened again while it runs: other users could now plant a socket of
    // their own there, so the client sends nothing into it.
    QSignalSpy received(&server, &CCommandServer::commandReceived);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_TRUE(FailedWith(SendServed(1025, m_path), FailureKind::kDenied, "open to other users"));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 0);
}

TEST_F(CommandSocketTest, AFolderOfAnotherUserIsNeverUsed) {
    REQUIRE_STRANGER(stranger);
    const std::filesystem::path folder = m_root / "lumido";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), stranger->uid, stranger->gid), 0);

    CCommandServer server;
    const base::Result<void> listening = server.Listen(m_path);
    ASSERT_FALSE(listening);
    EXPECT_NE(listening.Detail().find("not a private folder of this user"), std::string::npos)
        << listening.Detail();
    EXPECT_FALSE(std::filesystem::exists(m_path));

    // A socket the other user listens on there is not sent to either.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(FailedWith(monitor_command::Send(1025, m_path, 500), FailureKind::kDenied,
                           "not a private folder of this user"));
    ::close(fd);
}

// Without XDG_RUNTIME_DIR the folder's name in /tmp is anybody's to take:
// one another user made first, with or without anything in it, is why no
// monitor can be reached, and the client says so.
TEST_F(CommandSocketTest, TheClientSaysWhenTheFolderIsAnotherUsers) {
    REQUIRE_STRANGER(stranger);
    const std::filesystem::path folder = m_root / "lumido";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), stranger->uid, stranger->gid), 0);
    for (const mode_t mode : {0755, 0700}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        const base::Result<void> sent = monitor_command::Send(1025, m_path, 500);
        EXPECT_TRUE(FailedWith(sent, FailureKind::kDenied, "belongs to another user"));
        EXPECT_EQ(sent.Detail().find("No monitor"), std::string::npos) << sent.Detail();
    }
}

TEST_F(CommandSocketTest, AClientOfAnotherUserIsDroppedEvenPastTheFolder) {
    REQUIRE_STRANGER(stranger);
    CCommandServer server;
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    QSignalSpy received(&server, &CCommandServer::commandReceived);
    // Folder and socket opened to everybody: the peer's credentials are
    // what is left between another user and a page.
    ASSERT_EQ(::chmod((m_root / "lumido").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_path.c_str(), 0666), 0);

    const std::string answer =
        AsStranger(*stranger, [&] { return "[" + RawExchange(m_path, "1025\n") + "]"; });
    EXPECT_EQ(answer, "[]") << "dropped without an answer";
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 0);
    ASSERT_EQ(::chmod((m_root / "lumido").c_str(), 0700), 0);
    EXPECT_TRUE(Succeeded(SendServed(101, m_path))) << "the owner still gets through";
}

TEST_F(CommandSocketTest, TheClientSendsNothingToAServerOfAnotherUser) {
    REQUIRE_STRANGER(stranger);
    std::filesystem::create_directory(m_root / "lumido");
    ASSERT_EQ(::chmod((m_root / "lumido").c_str(), 0700), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The stranger's server: bound where our socket belongs (as root, which
    // the folder needs), then listening as the stranger, which is what the
    // client sees of it. It answers as a monitor would.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(98);
        BecomeStranger(*stranger);
        if (::listen(fd, 1) != 0)
            ::_exit(97);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        const int client = ::accept(fd, nullptr, nullptr);
        char request[16] = {};
        n = ::recv(client, request, sizeof request, 0);
        n = ::send(client, "ok\n", 3, MSG_NOSIGNAL);
        ::_exit(request[0] == '1' ? 1 : 0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    EXPECT_TRUE(FailedWith(monitor_command::Send(1025, m_path, 2000), FailureKind::kDenied,
                           "belongs to another user"));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the command reached it";
}

TEST_F(CommandSocketTest, AClientRefusedByTheFolderSaysSo) {
    REQUIRE_STRANGER(stranger);
    CCommandServer server;
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    // The monitor's folder is closed to the stranger, who cannot tell
    // whether a monitor runs behind it: the folder is what is said.
    const std::string said = AsStranger(*stranger, [&] {
        const base::Result<void> sent = monitor_command::Send(1025, m_path, 2000);
        return sent ? std::string("accepted")
                    : std::to_string(static_cast<int>(sent.Kind())) + " " + sent.Detail();
    });
    EXPECT_EQ(said.rfind(std::to_string(static_cast<int>(FailureKind::kDenied)) + " ", 0), 0u)
        << said;
    EXPECT_NE(said.find("belongs to another user"), std::string::npos) << said;
    EXPECT_EQ(said.find("No monitor"), std::string::npos) << said;
}

// Idle clients of the same user fill every place: the one that came first
// is told the monitor is busy, to make room, and a Test Dial gets through
// while the others sit there.
TEST_F(CommandSocketTest, IdleClientsKeepNoTestDialOut) {
    CCommandServer server;
    server.SetClientTimeout(60000);  // they are not dropped by their time here
    ASSERT_TRUE(Succeeded(server.Listen(m_path)));
    QSignalSpy received(&server, &CCommandServer::commandReceived);
    std::vector<int> idle;
    base::Result<void> dial = base::Fail(FailureKind::kFailed, "not sent");
    std::string first;
    std::vector<std::string> answers;
    WhileServing([&] {
        for (int i = 0; i < 8; ++i)
            idle.push_back(Connect(m_path));
        dial = monitor_command::Send(monitor_command::kTestDial, m_path, 2000);
        first = ReadToEnd(idle[0]);
        for (int i = 1; i < 8; ++i) {
            [[maybe_unused]] const ssize_t n = ::send(idle[i], "101\n", 4, MSG_NOSIGNAL);
            answers.push_back(ReadToEnd(idle[i]));
        }
    });
    for (int fd : idle) {
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_TRUE(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));
    EXPECT_TRUE(Succeeded(dial));
    EXPECT_EQ(first, "busy\n");
    EXPECT_EQ(answers, std::vector<std::string>(7, "ok\n"));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 8);
    EXPECT_EQ(received.at(0).at(0).toInt(), monitor_command::kTestDial);

    // Sixteen that connect again as soon as they are turned away: each of
    // five Test Dials still gets through.
    std::atomic<bool> stop{false};
    std::thread crowd([&] {
        std::vector<int> fds(16, -1);
        while (!stop) {
            std::vector<pollfd> polls;
            for (int& fd : fds) {
                if (fd < 0)
                    fd = Connect(m_path);
                polls.push_back({fd, POLLIN, 0});
            }
            ::poll(polls.data(), polls.size(), 50);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (polls[i].revents != 0) {
                    ::close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    });
    std::vector<std::string> dials;
    WhileServing([&] {
        for (int i = 0; i < 5; ++i)
            dials.push_back(
                DetailOf(monitor_command::Send(monitor_command::kTestDial, m_path, 2000)));
        stop = true;
        crowd.join();
    });
    EXPECT_EQ(dials, std::vector<std::string>(5, ""));
}

// A client told that the monitor is busy, time after time, says so.
TEST_F(CommandSocketTest, AClientToldTheMonitorIsBusySaysSo) {
    std::filesystem::create_directories(m_root / "lumido");
    ASSERT_EQ(::chmod((m_root / "lumido").c_str(), 0700), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::atomic<bool> stop{false};
    std::thread busyMonitor([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            [[maybe_unused]] const ssize_t n = ::send(fd, "busy\n", 5, MSG_NOSIGNAL);
            ::close(fd);
        }
    });
    const base::Result<void> sent = monitor_command::Send(monitor_command::kTestDial, m_path, 500);
    stop = true;
    busyMonitor.join();
    ::close(listener);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.Error(), base::Fail(FailureKind::kBusy,
                                       "The monitor is busy with other connections; try again"));
}

TEST_F(CommandSocketTest, SomethingElseAtTheSocketPathIsNeverTakenOver) {
    const std::filesystem::path folder = m_root / "lumido";
    const std::filesystem::path target = m_root / "precious";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a file", [&] { std::ofstream(m_path) << "keep me"; }},
        {"a symlink", [&] { std::filesystem::create_symlink(target, m_path); }},
        {"a folder", [&] { std::filesystem::create_directory(m_path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        std::ofstream(target) << "keep me";
        c.plant();
        const auto before = std::filesystem::symlink_status(m_path).type();

        CCommandServer server;
        const base::Result<void> listening = server.Listen(m_path);
        ASSERT_FALSE(listening);
        EXPECT_NE(listening.Detail().find("not a socket"), std::string::npos) << listening.Detail();
        EXPECT_EQ(std::filesystem::symlink_status(m_path).type(), before);
        std::ifstream kept(before == std::filesystem::file_type::directory ? target.string()
                                                                           : m_path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
        EXPECT_EQ(std::filesystem::file_size(target), 7u);
    }
}

TEST(CommandSocketPath, LivesInTheRuntimeFolderOrAPrivateTemporaryOne) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedValue = saved ? saved : "";
    const std::string fallback = (std::filesystem::temp_directory_path() /
                                  ("lumido-" + std::to_string(::geteuid())) / "monitor.sock")
                                     .string();
    struct Case {
        const char* runtime;  // nullptr: unset
        std::string path;
    };
    for (const Case& c :
         {Case{"/run/user/4321", "/run/user/4321/lumido/monitor.sock"}, Case{nullptr, fallback},
          Case{"", fallback}, Case{"relative", fallback}}) {
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(monitor_command::DefaultSocketPath(), c.path)
            << (c.runtime ? c.runtime : "unset");
    }
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
