#include "settings/PinHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "ResultChecks.h"
#include "TempConfig.h"

namespace {

// The helper's process from the monitor's side, with helpers of the test's
// own that misbehave as a broken or stuck keyring helper could.
class PinHelperTest : public TempConfigTest {
  protected:
    std::string Helper(const std::string& body) {
        const std::filesystem::path path = m_root / ("helper" + std::to_string(++m_helpers));
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    static void ExpectNoChildLeft() {
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    int m_helpers = 0;
};

TEST_F(PinHelperTest, AHelperThatDoesNotAnswerInTimeIsKilledAndReaped) {
    const std::filesystem::path pidFile = m_root / "pid";
    CHelperPinStore store(Helper("echo $$ > " + pidFile.string() + "; exec sleep 600"),
                          std::chrono::seconds(1));
    EXPECT_EQ(store.Load(), PinAnswer::Unavailable("no answer within 1 s"));
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0);
    ExpectNoChildLeft();
    EXPECT_EQ(DetailOf(store.Store("1234")), "no answer within 1 s");
    ExpectNoChildLeft();
}

// The PIN goes over the socket only; nothing else of the program's reaches
// the helper: its descriptors, even one opened without close-on-exec.
TEST_F(PinHelperTest, ThePinReachesTheHelperOnlyOnItsInput) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(leaked, 0);
    const std::filesystem::path seen = m_root / "seen";
    CHelperPinStore store(Helper("{ echo \"$@\"; env; ls /proc/$$/fd; } > " + seen.string() +
                                 "\n[ -e /proc/$$/fd/" + std::to_string(leaked) +
                                 " ] && echo leaked >> " + seen.string() +
                                 "\nprintf 'F%s' \"$(cat)\""));
    // The helper said "failed" with the PIN it read as its reason.
    EXPECT_EQ(DetailOf(store.Store("86421357")), "86421357");
    ::close(leaked);
    const std::string text = ReadFile(seen);
    EXPECT_NE(text.find("store"), std::string::npos) << text;
    EXPECT_EQ(text.find("86421357"), std::string::npos) << text;
    EXPECT_EQ(text.find("leaked"), std::string::npos) << text;
    ExpectNoChildLeft();
}

// A helper that is there but gives no answer has not reached the keyring,
// which may hold a newer PIN than the credential file: "unavailable", never
// the file's PIN.
TEST_F(PinHelperTest, WhatIsNoAnswerIsUnavailableNeverNone) {
    std::filesystem::create_directories(m_root / "credentials");
    std::ofstream(m_root / "credentials" / "lumido-pin") << "5555\n";
    setenv("CREDENTIALS_DIRECTORY", (m_root / "credentials").c_str(), 1);
    const struct {
        const char* what;
        const char* body;
        PinAnswer expected;
    } cases[] = {
        {"said nothing", "exit 0",
         PinAnswer::Unavailable("the PIN helper ended without an answer")},
        {"crashed", "kill -SEGV $$",
         PinAnswer::Unavailable("the PIN helper ended without an answer")},
        {"garbled", "printf X",
         PinAnswer::Unavailable("the PIN helper gave an answer it should not")},
        {"none", "printf N", PinAnswer::None()},
        {"no keyring", "printf 'Nno session bus'", PinAnswer::None("no session bus")},
        {"a PIN", "printf 'P12 34'", PinAnswer::Pin("12 34")},
        {"a PIN from the credential file", "printf 'C12 34'", PinAnswer::Credential("12 34")},
        {"unavailable", "printf 'Ulocked'", PinAnswer::Unavailable("locked")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CHelperPinStore(Helper(c.body)).Load(), c.expected);
        ExpectNoChildLeft();
    }
}

// The helper's path is a program's path, never a command line: a name that
// a shell would act on is only a name.
TEST_F(PinHelperTest, TheHelperIsStartedWithoutAShell) {
    const std::filesystem::path path = m_root / "pin helper;touch mark&";
    std::ofstream(path) << "#!/bin/sh\nprintf P1357\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    // A shell would make the mark in the folder it runs in.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(m_root);
    EXPECT_EQ(CHelperPinStore(path.string()).Load(), PinAnswer::Pin("1357"));
    std::filesystem::current_path(before);
    EXPECT_FALSE(std::filesystem::exists(m_root / "mark"));
    ExpectNoChildLeft();
}

// The program's own helper is found beside it or in its libexec folder,
// never by its name on PATH: a decoy of that name first on PATH is not run.
TEST_F(PinHelperTest, ADecoyHelperOnThePathIsNeverRun) {
    const std::filesystem::path decoys = m_root / "decoys";
    std::filesystem::create_directories(decoys);
    const std::filesystem::path mark = m_root / "decoy-ran";
    const std::filesystem::path decoy = decoys / "lumido-pin-helper";
    std::ofstream(decoy) << "#!/bin/sh\ntouch " << mark.string() << "\nprintf P0000\n";
    std::filesystem::permissions(decoy, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", (decoys.string() + ":" + saved).c_str(), 1);
    const PinAnswer answer = CHelperPinStore(PinHelperPath()).Load();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(answer, PinAnswer::Pin("0000"));
    EXPECT_FALSE(std::filesystem::exists(mark));
    ExpectNoChildLeft();
}

// The real helper where no keyring can be reached: no session bus at all
// (a system service, a container, SSH), or a bus with no Secret Service on
// it nor one it could start. That is "no keyring", not "the keyring
// failed": the credential file is the PIN, and without one the answer is
// "none", with the reason.
TEST_F(PinHelperTest, WithNoKeyringToReachTheCredentialFileIsThePin) {
    const std::filesystem::path run = m_root / "run";
    std::filesystem::create_directories(run);
    const std::filesystem::path busConfig = m_root / "bus.conf";
    std::ofstream(busConfig)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir="
        << m_root.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    const std::string noBus = Helper(
        "unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY\n"
        "export XDG_RUNTIME_DIR=" +
        run.string() + "\nexec " LUMIDO_PIN_HELPER " \"$@\"");
    const std::string bareBus = Helper("exec dbus-run-session --config-file=" + busConfig.string() +
                                       " -- " LUMIDO_PIN_HELPER " \"$@\" 2>/dev/null");
    const std::filesystem::path credentials = m_root / "credentials";
    std::filesystem::create_directories(credentials);
    std::ofstream(credentials / "lumido-pin") << "5555\n";

    for (const auto& [what, helper, reason] :
         {std::tuple{"no session bus", noBus, std::string("no session bus")},
          std::tuple{"no keyring on the bus", bareBus,
                     std::string("no keyring (Secret Service) on the session bus")}}) {
        SCOPED_TRACE(what);
        setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
        EXPECT_EQ(CHelperPinStore(helper).Load(), PinAnswer::Credential("5555"));
        unsetenv("CREDENTIALS_DIRECTORY");
        const PinAnswer none = CHelperPinStore(helper).Load();
        EXPECT_EQ(none.kind, PinAnswer::Kind::kNone) << none.reason;
        EXPECT_EQ(none.reason.rfind(reason, 0), 0u) << none.reason;
        ExpectNoChildLeft();
    }
}

// Without the helper there is no keyring to reach, not one that failed; a
// service still has its credential file.
TEST_F(PinHelperTest, WithoutTheHelperTheCredentialFileServes) {
    const std::string missing = (m_root / "missing").string();
    const PinAnswer answer = CHelperPinStore(missing).Load();
    EXPECT_EQ(answer.kind, PinAnswer::Kind::kNone);
    EXPECT_NE(answer.reason.find(missing), std::string::npos) << answer.reason;

    std::filesystem::create_directories(m_root / "credentials");
    std::ofstream(m_root / "credentials" / "lumido-pin") << "5555\n";
    setenv("CREDENTIALS_DIRECTORY", (m_root / "credentials").c_str(), 1);
    EXPECT_EQ(CHelperPinStore(missing).Load(), PinAnswer::Credential("5555"));
    EXPECT_FALSE(CHelperPinStore(missing).Store("1234"));
}

}  // namespace
