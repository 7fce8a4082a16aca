// The OnEvent runner with real programs: shell scripts written for each
// case, run as the monitor runs them.

#include "watch/EventRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "watch/EventProgram.h"

namespace {

using namespace std::chrono_literals;

// Generous: nothing here is timed, a busy machine only makes it wait longer.
constexpr auto kPatience = 120s;

// Collects what a runner reports. Its callbacks keep a pointer to this object, so each test
// declares it before the runner: the runner is then destroyed first and can still report while it
// closes. The tests read the lists directly, without the mutex, only once WaitIdle has returned or
// the runner is gone.
struct Said {
    std::mutex mutex;
    std::vector<std::string> notices;
    std::vector<std::string> failures;  // "cause event: detail"

    CEventRunner::Notice Notice() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            notices.push_back(text);
        };
    }
    CEventRunner::Failed Failed() {
        return
            [this](const std::string& cause, const std::string& event, const std::string& detail) {
                std::lock_guard lock(mutex);
                // Cause, event and detail are joined into one string, such as "killed ring: was
                // killed after its time limit of 1 s", so that a test can compare it whole or by
                // its start.
                failures.push_back(cause + " " + event + ": " + detail);
            };
    }
    std::size_t Count(const std::string& part) {
        std::lock_guard lock(mutex);
        return std::count_if(notices.begin(), notices.end(), [&](const std::string& n) {
            return n.find(part) != std::string::npos;
        });
    }
};

class EventRunnerTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep apart the folders of tests that run at the same
        // time in several processes.
        m_dir = std::filesystem::path(testing::TempDir()) /
                ("event_runner_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Script(const std::string& name, const std::string& body) const {
        std::string path = (m_dir / name).string();
        // The stream is a temporary, closed at the end of this statement. The script is thus
        // complete and no longer open for writing when it is started; Linux refuses to execute a
        // file that someone still has open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // A file that is not there reads as an empty string, so a program that never ran shows up as a
    // difference in the text.
    std::string Read(const std::string& name) const {
        std::ifstream in(m_dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string Dir() const { return m_dir.string(); }

    std::filesystem::path m_dir;
};

TEST_F(EventRunnerTest, TheProgramGetsItsArgumentsTheEventAndNothingElseOfOurs) {
    ::setenv("LUMIDO_STALE", "ours", 1);
    // A descriptor without close-on-exec, as a library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A failed open gives -1, and a number below 3 would be one of the standard streams, which the
    // program has open in any case.
    ASSERT_GE(leaked, 3);
    // Our standard input is a pipe meanwhile, so that /dev/null is the
    // program's own.
    const int savedStdin = ::dup(STDIN_FILENO);
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    ::dup2(input[0], STDIN_FILENO);
    // The raw string is interrupted to put in the number of the leaked descriptor. $$ stays the
    // script's own process id inside $( ) too, so the checks look at the script and not at a
    // subshell. Field 5 of its stat file is the process group, equal to the process id when the
    // script leads a group of its own; counting fields by spaces works because the name "record"
    // has none. The word leaked is written only if the descriptor is open.
    const std::string script = Script("record", R"sh(
out="$1"; shift
for a in "$@"; do printf 'arg=%s\n' "$a"; done > "$out"
env | grep '^LUMIDO_' | sort >> "$out"
printf 'stdin=%s\n' "$(readlink /proc/$$/fd/0)" >> "$out"
[ -e /proc/$$/fd/)sh" + std::to_string(leaked) + R"sh( ] && echo leaked >> "$out"
printf 'own-group=%s\n' "$([ "$(cut -d' ' -f5 /proc/$$/stat)" = $$ ] && echo yes)" >> "$out"
printf 'path=%s\n' "${PATH:+set}" >> "$out"
)sh");
    Said said;
    {
        const base::Result<std::vector<std::string>> split =
            SplitArguments(script + " " + Dir() + "/out --topic 'home base'");
        ASSERT_TRUE(split);
        const std::vector<std::string>& args = split.Value();
        // LUMIDO_STALE is still set while the runner is made and is gone before the event is
        // posted. A copy of the environment taken at the start and passed on unfiltered would show
        // it in the output.
        CEventRunner runner(args, 30s, said.Notice(), said.Failed());
        ::unsetenv("LUMIDO_STALE");
        runner.Post(
            "page",
            EventEnvironment(
                {"",
                 "page",
                 {{"text", "[-] [14 05]"}, {"dial", "ATM1DT4111[PIN],5550100"}, {"sent", "yes"}}},
                "2026-12-26T14:05:00+01:00"));
        ASSERT_TRUE(runner.WaitIdle(kPatience));
    }
    ::dup2(savedStdin, STDIN_FILENO);
    for (const int fd : {savedStdin, input[0], input[1], leaked})
        ::close(fd);
    // The variables come in the order of sort, not in that of EventEnvironment. The path of the
    // output file is missing among the arguments because the script shifts it away first.
    EXPECT_EQ(Read("out"),
              "arg=--topic\narg=home base\n"
              "LUMIDO_EVENT=page\nLUMIDO_PAGE=[-] [14 05]\nLUMIDO_SENT=yes\n"
              "LUMIDO_TIME=2026-12-26T14:05:00+01:00\n"
              "stdin=/dev/null\nown-group=yes\npath=set\n");
    EXPECT_TRUE(said.notices.empty()) << testing::PrintToString(said.notices);
    EXPECT_TRUE(said.failures.empty()) << testing::PrintToString(said.failures);
}

TEST_F(EventRunnerTest, AHangingProgramIsKilledWithWhatItStartedAtItsLimit) {
    // The script notes the process id of its background sleep before it prints, then waits for it,
    // so only the time limit can end the run within the test's patience.
    const std::string script =
        Script("hang", "sleep 1000 &\necho $! > \"$1\"\necho started\nwait\n");
    Said said;
    CEventRunner runner({script, Dir() + "/child"}, 1s, said.Notice(), said.Failed());
    runner.Post("ring", {"LUMIDO_EVENT=ring"});
    ASSERT_TRUE(runner.WaitIdle(kPatience));
    EXPECT_EQ(said.notices, (std::vector<std::string>{
                                "OnEvent: started",
                                "OnEvent program " + script +
                                    " was killed after its time limit of 1 s (for a ring event)"}));
    EXPECT_EQ(said.failures,
              std::vector<std::string>{"killed ring: was killed after its time limit of 1 s"});
    // The sleep it left running went with its group.
    const pid_t child = std::stoi(Read("child"));
    // The call fails if the sleep is already gone and reaped, and then there is nothing left to
    // wait for.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        // A pidfd becomes readable when its process ends. The poll returns 1 at that moment, and 0
        // if the sleep is still alive after the 120000 ms of patience.
        EXPECT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1)
            << "the program's child " << child << " outlived it";
        ::close(pidfd);
    }
}

TEST_F(EventRunnerTest, MegabytesOfOutputAreReadToTheEndAndOnlyTheirStartShown) {
    const std::string script =
        Script("chatty", "head -c 3000000 /dev/zero | tr '\\000' x\necho\necho done >&2\n");
    Said said;
    CEventRunner runner({script}, 30s, said.Notice(), said.Failed());
    runner.Post("probe", {});
    ASSERT_TRUE(runner.WaitIdle(kPatience));
    const std::size_t shown = 4096;  // the first 4 KiB, as the manual says
    EXPECT_EQ(said.notices,
              (std::vector<std::string>{"OnEvent: " + std::string(shown, 'x'),
                                        "OnEvent: (" + std::to_string(3000000 + 1 + 5 - shown) +
                                            " more bytes of output not shown)"}));
    EXPECT_TRUE(said.failures.empty()) << testing::PrintToString(said.failures);
}

// What a program leaves behind, writing on into the pipe after it ended,
// is heard no further: the run ends, and the writer with its pipe.
TEST_F(EventRunnerTest, AWriterLeftBehindDoesNotHoldTheRunOpen) {
    Said said;
    // The shell exits with 0 while yes still holds the pipe open for writing, so its end of file
    // does not come. A run that waited for it would last until the 30 s limit.
    CEventRunner runner({"/bin/sh", "-c", "yes & exit 0"}, 30s, said.Notice(), said.Failed());
    runner.Post("probe", {});
    ASSERT_TRUE(runner.WaitIdle(kPatience));
    EXPECT_EQ(runner.Tally().ended, 1u);
    EXPECT_TRUE(said.failures.empty()) << testing::PrintToString(said.failures);
}

TEST_F(EventRunnerTest, EachCauseIsSaidOnceUntilARunEndsWell) {
    const std::string plain = (m_dir / "plain").string();
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    const std::string failing = Script("failing", "[ \"$LUMIDO_EVENT\" = ok ] || exit 3\n");
    // said is the notice's text after the program's name, and cause the word that each reported
    // failure begins with.
    struct Case {
        std::string program;
        std::string said;
        std::string cause;
    };
    // Two of the programs do not exist, one given as a path and one as a bare name; the third
    // exists without the execute bit, and the last one runs and fails.
    for (const Case& c : std::vector<Case>{
             {Dir() + "/missing", " not run: it does not exist (for a call event)", "missing"},
             {"no-such-lumido-program", " not run: it does not exist (for a call event)",
              "missing"},
             {plain, " not run: it is not an executable program (for a call event)",
              "not-executable"},
             {failing, " failed with exit status 3 (for a call event)", "failed"}}) {
        Said said;
        CEventRunner runner({c.program}, 30s, said.Notice(), said.Failed());
        for (int i = 0; i < 3; ++i)
            runner.Post("call", {"LUMIDO_EVENT=call"});
        ASSERT_TRUE(runner.WaitIdle(kPatience));
        // Three equal failures make one notice, but all three are handed to the failure callback.
        EXPECT_EQ(said.notices, std::vector<std::string>{"OnEvent program " + c.program + c.said});
        ASSERT_EQ(said.failures.size(), 3u) << c.program;
        // Searching backwards from position 0 can only match at the very start, so this checks the
        // prefix.
        EXPECT_EQ(said.failures[0].rfind(c.cause + " call: ", 0), 0u) << said.failures[0];
        // The other programs cannot be started at all and so have no run that ends well.
        if (c.cause != "failed")
            continue;
        // A run that ends well: the next failure is said again. The two runs
        // go one after the other, as a few may run at once and the failing
        // one could otherwise end first.
        runner.Post("ok", {"LUMIDO_EVENT=ok"});
        ASSERT_TRUE(runner.WaitIdle(kPatience));
        runner.Post("call", {"LUMIDO_EVENT=call"});
        ASSERT_TRUE(runner.WaitIdle(kPatience));
        // One notice came from the first three runs. The good run cleared the cause, and the
        // failure after it adds the second.
        EXPECT_EQ(said.Count("failed with exit status 3"), 2u);
    }
}

TEST_F(EventRunnerTest, AHundredEventsAtOnceRunAFewAtATimeAndTheOverflowIsSaidOnce) {
    // Each run holds on until the burst has been posted, so however slowly a
    // loaded machine posts, no run ends and makes room meanwhile.
    const std::string script = Script(
        "slow",
        "echo start >> \"$1\"\nwhile [ ! -e \"$2\" ]; do sleep 0.05; done\necho end >> \"$1\"\n");
    const std::string release = Dir() + "/release";
    Said said;
    CEventRunner runner({script, Dir() + "/log", release}, 30s, said.Notice(), said.Failed());
    // The first four run and hold on; only then the rest come, so the queue
    // is empty when they do.
    for (int i = 0; i < 4; ++i)
        runner.Post("result", {"LUMIDO_ATTEMPT=" + std::to_string(i)});
    while (runner.Tally().started < 4)
        runner.WaitIdle(50ms);
    for (int i = 4; i < 100; ++i)
        runner.Post("result", {"LUMIDO_ATTEMPT=" + std::to_string(i)});
    std::ofstream(release).close();
    ASSERT_TRUE(runner.WaitIdle(kPatience));
    const CEventRunner::Counts counts = runner.Tally();
    // Four run at once and 64 wait: of the 96 that came after, 32 are dropped.
    EXPECT_EQ(counts.started, 4u + 64u);
    EXPECT_EQ(counts.dropped, 32u);
    EXPECT_EQ(said.Count("events waiting for the program; the events beyond are dropped"), 1u);
    EXPECT_EQ(said.failures.size(), counts.dropped);
    EXPECT_EQ(said.notices.size(), 1u) << testing::PrintToString(said.notices);

    std::istringstream log(Read("log"));
    int running = 0, most = 0, ended = 0;
    for (std::string line; std::getline(log, line);) {
        running += line == "start" ? 1 : -1;
        ended += line == "end";
        most = std::max(most, running);
    }
    EXPECT_EQ(static_cast<std::size_t>(ended), counts.started);
    EXPECT_LE(most, 4);
}

TEST_F(EventRunnerTest, AtTheCloseTheQueueIsDroppedAndTheRunningAreKilledAndReaped) {
    Said said;
    // Kept outside the block because the tally goes with the runner, whose destruction at the
    // block's end is the close under test.
    std::size_t started = 0;
    {
        // The sleep and the time limit are both far longer than the test, so only the close can
        // end these runs.
        CEventRunner runner({"sleep", "1000"}, 3600s, said.Notice(), said.Failed());
        for (int i = 0; i < 6; ++i)
            runner.Post("ring", {});
        // The four started before the close, and two wait.
        runner.WaitIdle(0s);
        // WaitIdle serves as the pause between two looks at the tally: the sleeps go on, so it
        // comes back when its 50 ms are over.
        while (runner.Tally().started < CEventRunner::kMaxRunning)
            runner.WaitIdle(50ms);
        started = runner.Tally().started;
    }
    EXPECT_EQ(started, CEventRunner::kMaxRunning);
    // Six posted less four running leaves the two that are dropped.
    EXPECT_EQ(said.Count("2 events not passed on: the monitor closed"), 1u)
        << testing::PrintToString(said.notices);
    EXPECT_EQ(said.Count("sleep was killed: the monitor closed (for a ring event)"), 1u)
        << testing::PrintToString(said.notices);
    // One failure for each of the four killed runs, while the notice above is given once for all
    // of them.
    EXPECT_EQ(said.failures.size(), 4u);
}

// The close begins before the modem is reset: from then on nothing new
// runs, and the running programs' grace counts while the runner still lives,
// so that it passes during the reset rather than after it.
TEST_F(EventRunnerTest, TheCloseGraceRunsFromTheBeginningOfTheClose) {
    Said said;
    CEventRunner runner({"sleep", "1000"}, 3600s, said.Notice(), said.Failed());
    runner.Post("ring", {});
    while (runner.Tally().started < 1)
        runner.WaitIdle(50ms);
    runner.BeginClose();
    runner.Post("page", {});
    EXPECT_TRUE(runner.WaitIdle(kPatience));
    const CEventRunner::Counts counts = runner.Tally();
    EXPECT_EQ(counts.started, 1u);
    EXPECT_EQ(counts.dropped, 1u);
    std::lock_guard lock(said.mutex);
    EXPECT_EQ(said.failures,
              std::vector<std::string>{"killed ring: was killed: the monitor closed"});
}

}  // namespace
