/*
 * Runs the settings store against a real file system and checks three things: the text a write
 * leaves, what a read gives when the file is missing or unusable, and what survives when writers
 * compete or are killed. The tests work on the ini file that TempConfigTest places below m_root,
 * and the fixture adds helpers that look at that file's folder without going through the store.
 * The table-driven cases put the disk into one state, act through a CProfileStore, then compare
 * both the reported result and what is left on disk. Work that needs another user or another
 * process runs in forked children, which answer through a pipe or their exit status.
 */
#include "settings/ProfileStore.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ResultChecks.h"
#include "TempConfig.h"

namespace fs = std::filesystem;

namespace {

class ProfileStoreTest : public TempConfigTest {
  protected:
    // The mask drops the file type bits, so a private regular file compares as 0600 and not
    // 0100600. stat follows links, so for a link this is the target's mode. If stat fails, the
    // test is marked failed and the zeroed struct gives 0.
    mode_t ModeOf(const fs::path& path) const {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Everything in the folder: a write must leave no temporary file behind.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(IniPath().parent_path())) {
            names.push_back(e.path().filename());
        }
        // A directory iterator gives its entries in no fixed order; sorted, the list can be
        // compared with a literal one.
        std::sort(names.begin(), names.end());
        return names;
    }
    // What is at a path, to see that a failed write left it as it was.
    static std::string WhatIsAt(const fs::path& path) {
        // symlink_status looks at the link itself, so a link that loops is still named by its
        // target instead of failing to resolve. With the error code, a path that is not there does
        // not throw and ends as "other".
        std::error_code ec;
        switch (fs::symlink_status(path, ec).type()) {
            case fs::file_type::symlink:
                return "link to " + fs::read_symlink(path).string();
            case fs::file_type::regular:
                // The size and the first 64 bytes stand for the file, which keeps a failure
                // message short even for the case that is over the size limit.
                return "file of " + std::to_string(fs::file_size(path)) +
                       " bytes: " + ReadFile(path).substr(0, 64);
            case fs::file_type::directory:
                return "folder";
            case fs::file_type::fifo:
                return "pipe";
            default:
                return "other";
        }
    }

    // Temporary files of ours: "lumido.ini.new-" and six letters or digits.
    std::size_t OurTemps() const {
        return std::count_if(fs::directory_iterator(IniPath().parent_path()),
                             fs::directory_iterator(), [](const fs::directory_entry& e) {
                                 const std::string name = e.path().filename();
                                 // The prefix has 15 characters and the suffix 6, hence 21:
                                 // "lumido.ini.new-Ab12Cd" counts, "lumido.ini.new-1" with its 16
                                 // does not. rfind from position 0 can match only at the start, so
                                 // it is a prefix test. The kind of the six characters and the
                                 // type of the entry are not looked at.
                                 return name.size() == 21 && name.rfind("lumido.ini.new-", 0) == 0;
                             });
    }
};

// Runs f as the user nobody when the tests run as root, for whom permission
// bits stop nothing (as is the case in CI); as it is otherwise. Returns f's
// text.
std::string AsUnprivileged(const std::function<std::string()>& f) {
    // Without root the file's mode already stops this process, so f can run right here. In the
    // other branch f runs in a forked child, where a failed expectation would not reach the
    // parent's test result; that is why f answers with text.
    if (::geteuid() != 0)
        return f();
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // This text stands until the drop has succeeded. If a step fails, f is not run as root;
        // the caller gets this sentence and its comparison fails with the cause in view.
        std::string out = "could not drop to nobody";
        // The order matters: groups and group id go first, because after the user id has changed
        // the process no longer has the right to change them. Setting the real, effective and
        // saved ids together leaves no way back to root.
        if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
            ::setresuid(uid, uid, uid) == 0)
            out = f();
        std::size_t done = 0;
        // write may take only part of the text, so the loop goes on from what was taken. On an
        // error it gives up and the parent sees a shortened text.
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The read ends only when no write end is open any more, which is why the parent has closed
    // its own copy first. Reading comes before waitpid: a child with more text than the pipe holds
    // would block in write, and a parent already waiting for it would never drain the pipe.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// A file that is there but cannot be read: each reading says why and gives
// the defaults, and a write never replaces what it could not read.
TEST_F(ProfileStoreTest, AFileThatCannotBeReadIsSaidAndNeverReplaced) {
    const std::string settings = "[Tarvox]\nA=1\n";
    const struct {
        const char* what;
        std::function<void(const fs::path& ini)> arrange;
        std::string reason;
        bool unprivileged;  // read and written as a user whom the file's mode stops
    } cases[] = {
        {"a folder in its place", [](const fs::path& ini) { fs::create_directories(ini); },
         "Is a directory", false},
        {"a pipe in its place",
         [](const fs::path& ini) { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); },
         "not a regular file", false},
        {"a link to itself", [](const fs::path& ini) { fs::create_symlink(ini.filename(), ini); },
         "Too many levels of symbolic links", false},
        {"a link into a loop",
         [](const fs::path& ini) {
             // Relative targets are resolved in the folder of the link itself, so loop-a leads to
             // loop-b and back again, and the ini file's link never reaches a file.
             fs::create_symlink("loop-b", ini.parent_path() / "loop-a");
             fs::create_symlink("loop-a", ini.parent_path() / "loop-b");
             fs::create_symlink("loop-a", ini);
         },
         "Too many levels of symbolic links", false},
        {"over the size limit",
         [&](const fs::path& ini) {
             // The text plus kMaxFileBytes - size + 1 newlines comes to kMaxFileBytes + 1, the
             // smallest file that is over the limit. The settings at its head are valid, so
             // reading "dflt" shows that nothing of the file was used.
             std::ofstream(ini) << settings
                                << std::string(CProfileStore::kMaxFileBytes - settings.size() + 1,
                                               '\n');
         },
         "larger than 2 MiB, not a settings file", false},
        {"no read permission",
         [&](const fs::path& ini) {
             std::ofstream(ini) << settings;
             fs::permissions(ini, fs::perms::none);
             // The folder is the reader's own, so that a write could replace
             // the file if it tried.
             const passwd* nobody = ::getpwnam("nobody");
             if (::geteuid() == 0) {
                 // Another user needs the execute bit on the folder above to get through to the
                 // ini file at all. Without it the refusal could come from the path and not from
                 // the file's own mode.
                 fs::permissions(ini.parent_path().parent_path(), fs::perms(0711));
                 ASSERT_EQ(::chown(ini.parent_path().c_str(), nobody ? nobody->pw_uid : 65534,
                                   nobody ? nobody->pw_gid : 65534),
                           0);
             }
         },
         "Permission denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty settings folder, so that a loop or pipe of the case
        // before cannot get in the way of this one.
        fs::remove_all(m_root / "lumido");
        fs::create_directories(IniPath().parent_path());
        c.arrange(IniPath());
        const std::string before = WhatIsAt(IniPath());

        // The lambda holds its own copy of the path and returns all it saw as one text, because it
        // may run in the child of AsUnprivileged. The lines are the read's reason, the two
        // defaults and the write's outcome, for example "Cannot read ...: Is a directory", "dflt
        // 7", "refused". A refusal with an empty reason gets words of its own, so that it fails
        // the comparison too.
        auto attempt = [path = IniPath().string()] {
            CProfileStore store(path);
            const CProfileSnapshot snapshot = store.Read();
            const base::Result<void> wrote = store.WriteString("TARVOX", "A", "2");
            const base::Result<void>& read = snapshot.ReadResult();
            return (read ? "" : read.Detail()) + "\n" +
                   snapshot.ReadString("Tarvox", "A", "dflt", 32) + " " +
                   std::to_string(snapshot.ReadInt("Tarvox", "A", 7)) + "\n" +
                   (wrote                    ? "written"
                    : wrote.Detail().empty() ? "refused without a reason"
                                             : "refused");
        };
        const std::string seen = c.unprivileged ? AsUnprivileged(attempt) : attempt();
        EXPECT_EQ(seen,
                  "Cannot read " + IniPath().string() + ": " + c.reason + "\ndflt 7\nrefused");
        EXPECT_EQ(WhatIsAt(IniPath()), before);
    }
}

TEST_F(ProfileStoreTest, FirstWriteCreatesTheFolderAndAPrivateFile) {
    CProfileStore store(CProfileStore::DefaultPath());
    EXPECT_EQ(store.Path(), IniPath());
    EXPECT_EQ(store.ReadString("Tarvox", "Number", "none", 32), "none");
    EXPECT_TRUE(Succeeded(store.Read().ReadResult())) << "a missing file is no fault";

    ASSERT_TRUE(Succeeded(store.WriteString("TARVOX", "Number", "5551212")));
    // Written into a file that did not exist, the section and key keep the spelling the caller
    // used. The read further down with "tarvox" and "NUMBER" finds them all the same, since names
    // match without regard to case.
    EXPECT_EQ(ReadIni(), "[TARVOX]\nNumber=5551212\n");
    EXPECT_EQ(ModeOf(IniPath()), 0600u);
    EXPECT_EQ(ModeOf(IniPath().parent_path()), 0700u);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"lumido.ini"});
    EXPECT_EQ(store.ReadString("tarvox", "NUMBER", "", 32), "5551212");
}

TEST_F(ProfileStoreTest, RewriteKeepsTheModeAndLeavesNoTemporaryFile) {
    WriteIni("[Tarvox]\nNumber=1\n");
    // 0644 differs from the 0600 of a newly made file, so the check at the end can tell a kept
    // mode from a fresh one.
    fs::permissions(IniPath(), fs::perms(0644));
    CProfileStore store(IniPath());
    ASSERT_TRUE(Succeeded(store.WriteString("TARVOX", "Number", "2")));
    ASSERT_TRUE(Succeeded(store.DeleteKey("TARVOX", "Number")));
    // The write for "TARVOX" went into the existing "[Tarvox]" section and kept its spelling;
    // deleting the last key leaves the header standing.
    EXPECT_EQ(ReadIni(), "[Tarvox]\n");
    EXPECT_EQ(ModeOf(IniPath()), 0644u);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"lumido.ini"});
}

TEST_F(ProfileStoreTest, ALinkedFileStaysALink) {
    const fs::path target = m_root / "dotfiles" / "lumido.ini";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "[Tarvox]\nNumber=1\n";
    fs::create_directories(IniPath().parent_path());
    fs::create_symlink(target, IniPath());

    CProfileStore store(IniPath());
    ASSERT_TRUE(Succeeded(store.WriteString("TARVOX", "Number", "2")));
    // A rename onto the link's own path would put a plain file there and leave the target with the
    // old text. Both checks are needed: the link is still a link, and the new value is in the
    // target.
    EXPECT_TRUE(fs::is_symlink(IniPath()));
    EXPECT_EQ(ReadFile(target), "[Tarvox]\nNumber=2\n");
}

// The first three cases put something in the way on disk; the last two are input that the format
// cannot hold. Written as it is, the line break would open a section "[Other]", and the key "A=B"
// would read back as key "A" with the value "B=1".
TEST_F(ProfileStoreTest, FailedWritesAreReportedAndChangeNothing) {
    const struct {
        const char* what;
        std::function<void(const fs::path& ini)> arrange;
        std::string key, value;
    } cases[] = {
        {"folder is a file",
         [](const fs::path& ini) { std::ofstream(ini.parent_path()) << "not a folder"; }, "A", "1"},
        {"directory in the file's place",
         [](const fs::path& ini) { fs::create_directories(ini / "inside"); }, "A", "1"},
        {"pipe in the file's place",
         [](const fs::path& ini) {
             fs::create_directories(ini.parent_path());
             ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
         },
         "A", "1"},
        {"value with a line break", [](const fs::path&) {}, "A", "1\n[Other]"},
        {"key with =", [](const fs::path&) {}, "A=B", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_root / "lumido");
        c.arrange(IniPath());
        const fs::path parent = IniPath().parent_path();
        // Where the folder is a file, or the case arranges nothing, this is "not found", and the
        // comparison at the end then shows that the refused write made no file.
        const auto before = fs::status(IniPath()).type();

        CProfileStore store(IniPath());
        const base::Result<void> wrote = store.WriteString("TARVOX", c.key, c.value);
        ASSERT_FALSE(wrote);
        EXPECT_FALSE(wrote.Detail().empty());
        // Reads survive whatever is there, and give the defaults.
        EXPECT_EQ(store.ReadString("Tarvox", "A", "dflt", 32), "dflt");
        EXPECT_EQ(store.ReadInt("Tarvox", "A", 7), 7);
        EXPECT_EQ(fs::status(IniPath()).type(), before);
    }
}

TEST_F(ProfileStoreTest, AFailedDeleteIsReported) {
    // The entry inside makes the folder non-empty, so it can be neither removed as an empty one
    // nor replaced by a rename.
    fs::create_directories(IniPath() / "inside");
    CProfileStore store(IniPath());
    const base::Result<void> deleted = store.DeleteKey("TARVOX", "CreditCardPin");
    ASSERT_FALSE(deleted);
    EXPECT_FALSE(deleted.Detail().empty());
    EXPECT_TRUE(fs::is_directory(IniPath() / "inside"));
}

TEST_F(ProfileStoreTest, ABatchEndsAsTheSameWritesInTurn) {
    // Wait3 is set twice, so order counts and the later ",,," must win. A change without a value
    // deletes its key, which for the empty start text is a key that is not there.
    const std::vector<CProfileStore::Change> changes = {
        {"TARVOX", "Number", "5559999"}, {"TARVOX", "CreditCardPin", std::nullopt},
        {"TARVOX", "Wait3", ",,"},       {"Ports", "COM2", "/dev/ttyUSB0"},
        {"TARVOX", "Wait3", ",,,"},
    };
    // The texts cover an empty file, one with a comment, CRLF line ends and a second "Number" in
    // another section, and one whose names are in lower case.
    const std::string starts[] = {
        "",
        "; mine\r\n[Tarvox]\r\nCreditCardPin=4321\r\nNumber = 1\r\n\r\n[Other]\r\nNumber=2\r\n",
        "[tarvox]\nwait3=;\ncreditcardpin=9\n[Ports]\nCOM1=/dev/ttyACM0\n",
    };
    for (const std::string& start : starts) {
        SCOPED_TRACE(start);
        WriteIni(start);
        CProfileStore store(IniPath());
        for (const auto& c : changes) {
            ASSERT_TRUE(c.value ? store.WriteString(c.section, c.key, *c.value)
                                : store.DeleteKey(c.section, c.key));
        }
        const std::string oneByOne = ReadIni();
        // The batch must begin from the same text as the single writes, otherwise it would run on
        // their result and the comparison would prove little.
        WriteIni(start);
        ASSERT_TRUE(Succeeded(store.WriteBatch(changes)));
        EXPECT_EQ(ReadIni(), oneByOne);
    }
    // One change that cannot be written stops them all.
    const std::string before = ReadIni();
    CProfileStore store(IniPath());
    // The first change is valid by itself. The unchanged file shows that it was not written ahead
    // of the second, which is refused for its line break.
    const base::Result<void> written =
        store.WriteBatch({{"TARVOX", "Number", "7"}, {"TARVOX", "Wait0", "1\n[Other]"}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.Kind(), base::FailureKind::kInvalid);
    EXPECT_EQ(ReadIni(), before);
}

// A writer killed between naming its temporary file and the rename leaves it
// behind; the next write removes such files of ours and nothing else.
TEST_F(ProfileStoreTest, AWriteRemovesTemporaryFilesThatKilledWritersLeft) {
    WriteIni("[Tarvox]\nNumber=1\n");
    const fs::path dir = IniPath().parent_path();
    for (const char* name : {"lumido.ini.new-Ab12Cd", "lumido.ini.new-000000"})
        std::ofstream(dir / name) << "[Tarvox]\nCreditCardNumber=4111222233334123\n";
    // Each name misses the pattern in one way: another suffix, one character in place of six,
    // seven characters, another file's prefix.
    const std::vector<std::string> kept = {"lumido.ini.backup", "lumido.ini.new-1",
                                           "lumido.ini.new"
                                           "-Ab12Cd7",
                                           "other.ini.new-Ab12Cd"};
    for (const std::string& name : kept)
        std::ofstream(dir / name) << "mine";
    // "folder" has six letters, so this name does fit the pattern; it must stay because it is a
    // directory and not a file.
    fs::create_directory(dir / "lumido.ini.new-folder");

    CProfileStore store(IniPath());
    ASSERT_TRUE(Succeeded(store.WriteString("TARVOX", "Number", "2")));
    std::vector<std::string> expected = kept;
    expected.push_back("lumido.ini");
    expected.push_back("lumido.ini.new-folder");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(), expected);
}

// Two writers at once (two Setup windows, a script beside the window): each
// write succeeds, and neither loses the other's keys nor its temporary file
// to the other's clean-up.
TEST_F(ProfileStoreTest, TwoWritersAtOnceKeepEachOthersKeys) {
    constexpr int kWrites = 300;
    std::vector<pid_t> children;
    for (const char* key : {"First", "Second"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit, so it neither goes on with the parent's loop nor runs the
        // fixture's teardown on a folder still in use.
        if (child == 0) {
            CProfileStore writer(IniPath());
            bool ok = true;
            for (int i = 1; i <= kWrites; ++i) {
                // The other writer's change must not undo this one's last.
                if (i > 1 && writer.ReadInt("Tarvox", key, 0) != i - 1)
                    ok = false;
                // The write stands before "&& ok", so it is still made after an earlier failure
                // and the count in the file goes on.
                ok = writer.WriteString("TARVOX", key, std::to_string(i)) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // Waiting starts only after both children have been forked; waiting inside the first loop
    // would run the writers one after the other.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a write failed or was undone";
    }
    CProfileStore store(IniPath());
    EXPECT_EQ(store.ReadInt("Tarvox", "First", 0), kWrites);
    EXPECT_EQ(store.ReadInt("Tarvox", "Second", 0), kWrites);
    EXPECT_EQ(OurTemps(), 0u);
}

// A writer killed at random moments, many times: the file is always wholly
// the old or the new text, and the next write leaves no temporary file of
// ours. (bench/save_kill_loop prints the figures of a longer run.)
TEST_F(ProfileStoreTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
    const std::vector<CProfileStore::Change> a = {
        {"TARVOX", "Number", "5550100"},
        {"TARVOX", "CreditCardNumber", "4111222233334123"},
        {"TARVOX", "Wait3", ",,,,,"},
        {"TARVOX", "CreditCardPin", std::nullopt}};
    const std::vector<CProfileStore::Change> b = {
        {"TARVOX", "Number", "5550199"},
        {"TARVOX", "CreditCardNumber", "4999888877776666"},
        {"TARVOX", "Wait3", ","},
        {"TARVOX", "CreditCardPin", std::nullopt}};
    // These two writes give the reference texts. Both batches set the same keys, so from here on
    // each write turns one text into the other, and the first round starts with textA on disk.
    CProfileStore store(IniPath());
    ASSERT_TRUE(store.WriteBatch(b));
    const std::string textB = ReadIni();
    ASSERT_TRUE(store.WriteBatch(a));
    const std::string textA = ReadIni();

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 3000);
    int kills = 0, mixed = 0, leftBefore = 0, leftAfter = 0;
    for (int round = 0; round < 150; ++round) {
        // The pipe tells the parent when the child has finished its first pair of writes. Without
        // it, many kills would land while the process is still starting and hit no write.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            CProfileStore writer(IniPath());
            for (bool first = true;; first = false) {
                (void)writer.WriteBatch(b);
                (void)writer.WriteBatch(a);
                if (first)
                    (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char byte;
        // With the parent's write end closed, a child that dies early gives end of file and not an
        // endless wait, and started is then false.
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (started)
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // The child must be reaped before the file is read, since until then it could still be
        // writing. The check of started comes after the kill and the wait, so that a failed round
        // leaves no process behind.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(started);
        ++kills;

        const std::string text = ReadIni();
        mixed += text != textA && text != textB;
        // This figure is only printed: whether a kill falls while a temporary file exists is a
        // matter of chance, so no number can be required.
        leftBefore += static_cast<int>(OurTemps());
        // Writing the text that is not on disk makes sure this write has a change to make.
        ASSERT_TRUE(Succeeded(store.WriteBatch(text == textA ? b : a)));
        leftAfter += static_cast<int>(OurTemps());
    }
    std::cout << "kills " << kills << ", mixed files " << mixed
              << ", temporary files left by the kills " << leftBefore
              << ", left after the next write " << leftAfter << "\n";
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(leftAfter, 0);
}

TEST_F(ProfileStoreTest, ReadLimitsApplyToValuesAndDefaults) {
    WriteIni("[Tarvox]\nDialString=ATDT123456\nEmpty=\nQuoted=\"ATDT123456\"\nPort='12'\n");
    CProfileStore store(IniPath());
    // The limit counts a terminating character, as a C buffer size would: 10 leaves room for 9, so
    // "ATDT123456" loses its last digit. Defaults are cut the same way, and limits of 1 and 0 both
    // give an empty string.
    EXPECT_EQ(store.ReadString("Tarvox", "DialString", "", 10), "ATDT12345");
    EXPECT_EQ(store.ReadString("Tarvox", "Quoted", "", 10), "ATDT12345");  // of the unquoted value
    EXPECT_EQ(store.ReadInt("Tarvox", "Port", 7), 12);
    EXPECT_EQ(store.ReadString("Tarvox", "Missing", "0123456789abc", 10), "012345678");
    // A key that is present with nothing after "=" counts as set, so its empty value wins over the
    // default.
    EXPECT_EQ(store.ReadString("Tarvox", "Empty", "dflt", 10), "");
    EXPECT_EQ(store.ReadString("Tarvox", "DialString", "", 1), "");
    EXPECT_EQ(store.ReadString("Tarvox", "DialString", "", 0), "");
}

TEST_F(ProfileStoreTest, DefaultPathFollowsTheEnvironment) {
    const char* homeVariable = getenv("HOME");
    ASSERT_NE(homeVariable, nullptr) << "the test needs HOME";
    // A copy is kept because the pointer from getenv may not stay valid once the loop changes the
    // environment.
    const std::string home = homeVariable;
    const struct {
        const char* xdg;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {"/srv/cfg", "/srv/cfg/lumido/lumido.ini"},
        {nullptr, home + "/.config/lumido/lumido.ini"},
        {"relative/cfg", home + "/.config/lumido/lumido.ini"},  // not absolute: ignored
        {"", home + "/.config/lumido/lumido.ini"},
    };
    for (const auto& c : cases) {
        // Unset and empty are separate cases here, and both must lead to the folder under HOME.
        if (c.xdg) {
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(CProfileStore::DefaultPath(), c.expected) << (c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(CProfileStore::Default().Path(), c.expected);
    }
}

TEST_F(ProfileStoreTest, DevicePathForPort) {
    // The entries vary in case and in spaces around "=", and COM1 beside COM12 shows that the
    // whole port number has to match.
    WriteIni("[Ports]\nCOM1=/dev/ttyACM0\ncom3=\nCOM12 = /dev/serial/by-id/modem\n");
    CProfileStore store(IniPath());
    // A port without a usable entry falls back to the serial device numbered one lower, since COM
    // ports count from 1 and ttyS devices from 0: port 2 gives /dev/ttyS1.
    const struct {
        int32_t port;
        const char* expected;
    } cases[] = {
        {1, "/dev/ttyACM0"},
        {2, "/dev/ttyS1"},
        {3, "/dev/ttyS2"},  // an empty entry names no device
        {12, "/dev/serial/by-id/modem"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DevicePathForPort(store, c.port), c.expected) << c.port;
    }
}

}  // namespace
