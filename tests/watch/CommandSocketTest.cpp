/*
 * Runs a real CCommandServer on a Unix socket inside the test process and checks what clients are
 * told and which commands come out as signals. The server lives on the main thread and needs that
 * thread's event loop, so blocking client work goes through WhileServing, which runs it on a
 * worker while the loop turns. Clients are either monitor_command::Send or raw sockets that can
 * send malformed bytes or stay silent. Signals are counted with a QSignalSpy after each exchange,
 * and every fixture test gets its own folder and socket path.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "watch/CommandSocket.h"

namespace {

using monitor_command::SendResult;

// Runs `work` on a thread of its own while this thread's event loop serves
// the socket, and returns when the work is done.
void WhileServing(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&] {
        work();
        // Queued, so that work finishing before exec() starts still ends the loop: the call waits
        // in this thread's event queue, while a direct quit() on a loop not yet running would be
        // lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining before the return also makes results the worker wrote through captured references
    // ready to read here.
    worker.join();
}

SendResult SendServed(int command, const std::string& path, std::string* error = nullptr) {
    SendResult result = SendResult::Failed;
    WhileServing([&] { result = monitor_command::Send(command, path, error); });
    return result;
}

// Returns a connected descriptor that the caller must close, or -1.
int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is left alone, so sun_path stays terminated.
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
    // The 10 s limit starts anew for each wait, and a close by the server also wakes poll, after
    // which recv returns 0 and ends the loop.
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
        // A server that drops the client midway makes send fail; without MSG_NOSIGNAL the
        // resulting SIGPIPE would kill the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the server has had enough
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Only the writing side is shut by now: the server sees the end of a command sent without a
    // newline, such as "1025", and its answer can still be read.
    std::string answer = ReadToEnd(fd);
    ::close(fd);
    return answer;
}

class CommandSocketTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_root = std::filesystem::path(testing::TempDir()) /
                 ("watch_socket_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        // The "lumido" folder is deliberately not created here, so Listen has to make it, and its
        // permissions are then the server's doing.
        m_path = (m_root / "lumido" / "monitor.sock").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::filesystem::path m_root;
    std::string m_path;
};

TEST_F(CommandSocketTest, TakesTestDialAndTheEmptyCommandOnly) {
    CCommandServer server;
    std::string error;
    ASSERT_TRUE(server.Listen(m_path, &error)) << error;
    QSignalSpy received(&server, &CCommandServer::commandReceived);

    struct Case {
        std::string bytes;
        std::string answer;  // empty: dropped without a word
        int command;         // 0: nothing reaches the monitor
    };
    // The command with a NUL inside is written as two literals because "\025" in one would be a
    // single octal character; the explicit length keeps the string from ending at the NUL.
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
        // Delivers what is still queued on this thread, so a late signal is counted in this case
        // and not in the next.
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
    EXPECT_EQ(SendServed(1025, m_path), SendResult::Accepted);
    EXPECT_EQ(SendServed(7, m_path, &error), SendResult::Ignored);
    EXPECT_NE(error.find("7"), std::string::npos) << error;
    QCoreApplication::processEvents();
    // Two commands were sent since the clear, but the ignored 7 must not raise a signal.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.at(0).at(0).toInt(), 1025);
}

TEST_F(CommandSocketTest, FolderAndSocketAreTheUsersAlone) {
    CCommandServer server;
    ASSERT_TRUE(server.Listen(m_path, nullptr));
    struct stat folder {};
    struct stat socket {};
    ASSERT_EQ(::stat((m_root / "lumido").c_str(), &folder), 0);
    // lstat looks at the entry itself, so a symbolic link to a socket would not pass.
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
    ASSERT_TRUE(server.Listen(m_path, nullptr));
    QSignalSpy received(&server, &CCommandServer::commandReceived);

    // Needs no running event loop: the kernel completes the connection into the listening socket's
    // queue, and the server picks it up once WhileServing turns the loop.
    const int slow = Connect(m_path);
    ASSERT_GE(slow, 0);
    // The silent client does not hold up the next one...
    EXPECT_EQ(SendServed(101, m_path), SendResult::Accepted);
    // ...and is closed without an answer once its time is up.
    std::string answer = "(still open)";
    WhileServing([&] { answer = ReadToEnd(slow); });
    ::close(slow);
    EXPECT_EQ(answer, "");
    QCoreApplication::processEvents();
    // The one signal is the 101 of the second client.
    EXPECT_EQ(received.size(), 1);
}

TEST_F(CommandSocketTest, ALiveMonitorKeepsItsSocketAStaleOneIsReplaced) {
    auto first = std::make_unique<CCommandServer>();
    ASSERT_TRUE(first->Listen(m_path, nullptr));

    CCommandServer second;
    std::string error;
    EXPECT_FALSE(second.Listen(m_path, &error));
    EXPECT_NE(error.find("already running"), std::string::npos) << error;
    // Shows that the refused Listen did not remove or take over the first server's socket file.
    EXPECT_EQ(SendServed(1025, m_path), SendResult::Accepted) << "the first still serves";

    // A monitor that died left its socket file behind.
    first.reset();
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        // Binding creates the file and closing the descriptor leaves it there, with nobody
        // listening. It also fails if the first server's file still exists, so the reset above
        // must have removed it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(m_path));
    // Called directly, without WhileServing, since no server is listening that would need the
    // event loop.
    EXPECT_EQ(monitor_command::Send(1025, m_path, &error), SendResult::NoMonitor) << error;

    ASSERT_TRUE(second.Listen(m_path, &error)) << error;
    EXPECT_EQ(SendServed(1025, m_path), SendResult::Accepted);
}

TEST_F(CommandSocketTest, TheClientSaysWhenNoMonitorRuns) {
    std::string error;
    EXPECT_EQ(monitor_command::Send(1025, m_path, &error), SendResult::NoMonitor);
    EXPECT_NE(error.find("No monitor is running"), std::string::npos) << error;
}

TEST(CommandSocketPath, LivesInTheRuntimeFolderOrAPrivateTemporaryOne) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because the setenv calls below may invalidate the pointer from getenv; afterwards
    // that pointer only tells whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    const std::string fallback = (std::filesystem::temp_directory_path() /
                                  ("lumido-" + std::to_string(::geteuid())) / "monitor.sock")
                                     .string();
    struct Case {
        const char* runtime;  // nullptr: unset
        std::string path;
    };
    // An empty or relative value counts as unset, so three of the four cases expect the fallback.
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

// The program has its own main because the event loops in these tests need a QCoreApplication that
// outlives them.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
