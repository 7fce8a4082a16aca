// The PIN in core dumps: each built program that holds the PIN is made to
// crash (SIGSEGV from outside) once the PIN is in, with core files allowed,
// and the core file that the kernel writes, if it writes one, is searched
// for the PIN. A shell that crashes the same way first shows that core files
// are written here and that the search finds what they hold.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "UserSettings.h"
#include "modem/PortLocks.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"

extern char** environ;

namespace {

// Found nowhere else in these programs: not a number they use.
constexpr const char* kPin = "86420975319";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The PIN as bytes, and as the UTF-16 of a Qt string.
bool HoldsPin(const std::string& core) {
    const std::string pin = kPin;
    std::string wide;
    for (const char c : pin) {
        wide += c;
        wide += '\0';
    }
    return core.find(pin) != std::string::npos || core.find(wide) != std::string::npos;
}

// Why core files cannot be read here, or nothing when they can: the
// kernel's pattern must name a file in the dying process's folder.
std::optional<std::string> NoCoreFilesHere() {
    std::string pattern = ReadFile("/proc/sys/kernel/core_pattern");
    while (!pattern.empty() && pattern.back() == '\n')
        pattern.pop_back();
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        return "core files go to \"" + pattern + "\", not into the process's folder";
    if (ReadFile("/proc/sys/fs/suid_dumpable").rfind('1', 0) == 0)
        return "fs.suid_dumpable=1 dumps every process, whatever it asks";
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    if (limit.rlim_max == 0 || ::setrlimit(RLIMIT_CORE, &limit) != 0)
        return std::string("core files are not allowed (RLIMIT_CORE)");
    return std::nullopt;
}

// A program started in `folder` (where its core file goes), with `input`
// as its standard input when given.
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder, int input = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

struct Death {
    bool crashed = false;  // ended by SIGSEGV
    bool dumped = false;   // the kernel says it wrote a core
    std::string core;      // the core file in its folder, if any
};

// Sends SIGSEGV unless the process crashes by itself, and collects its core.
Death Crash(pid_t pid, const std::string& folder, bool send = true) {
    if (send)
        ::kill(pid, SIGSEGV);
    int status = 0;
    const bool ended =
        QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120000);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    Death death;
    death.crashed = ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
    death.dumped = death.crashed && WCOREDUMP(status);
    // The folder holds nothing else: whatever the pattern names it, a file
    // in it is the core.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        death.core += ReadFile(entry.path().string());
    return death;
}

// What a crash of a program that holds the PIN left: no core file at all,
// or one without the PIN.
void ExpectNoPin(const Death& death) {
    EXPECT_TRUE(death.crashed);
    if (death.dumped || !death.core.empty()) {
        EXPECT_FALSE(death.core.empty()) << "a core was dumped somewhere else";
        EXPECT_FALSE(HoldsPin(death.core)) << "the PIN is in the core file";
    }
}

class CoreDump : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::optional<std::string> why = NoCoreFilesHere())
            GTEST_SKIP() << *why;
        ASSERT_TRUE(m_folder.isValid());
        // A process that holds the PIN and may be dumped leaves it in its core.
        const pid_t shell =
            Spawn({"/bin/sh", "-c", std::string("pin=") + kPin + "; kill -SEGV $$"}, Folder());
        ASSERT_GT(shell, 0);
        const Death control = Crash(shell, Folder(), false);
        if (!control.dumped)
            GTEST_SKIP() << "no core file is written here for a crashing shell";
        ASSERT_TRUE(HoldsPin(control.core)) << "the search misses the PIN in a core file";
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            std::filesystem::remove(entry.path());
    }
    std::string Folder() const { return m_folder.path().toStdString(); }

    // A monitor on the simulated modem, with the PIN in the keyring: it has
    // the PIN once the modem got the InitString, sent after the PIN's load.
    void StartMonitor(const std::vector<std::string>& args) {
        ASSERT_TRUE(m_modem.Start());
        ASSERT_TRUE(DefaultPinStore().Store(kPin));
        WriteSettings(
            "[Tarvox]\nCreditCardNumber=4111\nNumber=5550100\n[Lumido]\nInitString=ATE1\n"
            "[Ports]\nCOM1=" +
            m_modem.SlavePath() + "\n");
        m_pid = Spawn(args, Folder());
        ASSERT_GT(m_pid, 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::vector<std::string> heard = m_modem.CommandTexts();
                return std::find(heard.begin(), heard.end(), "ATE1") != heard.end();
            },
            120000));
    }
    void TearDown() override {
        (void)DefaultPinStore().Store("");
        // A killed monitor leaves its port's lock file.
        if (m_pid > 0)
            RemovePortLocksOf(m_pid);
        m_modem.Stop();
    }

    QTemporaryDir m_folder;
    CModemSimulator m_modem;
    pid_t m_pid = -1;
};

TEST_F(CoreDump, TheHeadlessMonitorLeavesNoPinInACoreFile) {
    StartMonitor({LUMIDO_BINARY, "--headless", "--verbose"});
    ExpectNoPin(Crash(m_pid, Folder()));
}

TEST_F(CoreDump, TheWindowProgramLeavesNoPinInACoreFile) {
    // lumido becomes lumido-desktop (exec: the same process).
    StartMonitor({LUMIDO_BINARY});
    ExpectNoPin(Crash(m_pid, Folder()));
}

TEST_F(CoreDump, ThePinHelperLeavesNoPinInACoreFile) {
    // Storing: the helper has read the PIN and waits for the end of it.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t pid = Spawn({LUMIDO_PIN_HELPER_BINARY, "store"}, Folder(), pipe[0]);
    ::close(pipe[0]);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::write(pipe[1], kPin, std::char_traits<char>::length(kPin)),
              static_cast<ssize_t>(std::char_traits<char>::length(kPin)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int unread = -1;
            return ::ioctl(pipe[1], FIONREAD, &unread) == 0 && unread == 0;
        },
        60000));
    const Death death = Crash(pid, Folder());
    ::close(pipe[1]);
    ExpectNoPin(death);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
