/*
 * Drives the INI profile store against real files in a temporary folder and checks both what it
 * returns and what it leaves on disk. Tests put a file, link or obstacle at the fixture's path,
 * open a store there, then write, delete or read through it and compare the bytes, mode or file
 * type afterwards. The last two check how the default path follows the environment and how a port
 * number becomes a device path.
 */
#include "settings/ProfileStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TempConfig.h"

namespace fs = std::filesystem;

namespace {

class ProfileStoreTest : public TempConfigTest {
  protected:
    // Only the permission bits are kept, so results compare directly with octal modes. The zeroed
    // struct makes a failed stat return 0 as well as failing the expectation.
    mode_t ModeOf(const fs::path& path) const {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Everything in the folder: a write must leave no temporary file behind.
    std::vector<std::string> FolderEntries() const {
        // Directory iteration has no fixed order. That does no harm while callers expect a single
        // entry; a longer list would need sorting first.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(IniPath().parent_path())) {
            names.push_back(e.path().filename());
        }
        return names;
    }
};

// The read before any write must give the default, though no file exists yet. The new file takes
// the section and key spelling of the write, while the last read shows that lookup ignores case in
// both.
TEST_F(ProfileStoreTest, FirstWriteCreatesTheFolderAndAPrivateFile) {
    CProfileStore store(CProfileStore::DefaultPath());
    EXPECT_EQ(store.Path(), IniPath());
    EXPECT_EQ(store.ReadString("Tarvox", "Number", "none", 32), "none");

    ASSERT_TRUE(store.WriteString("TARVOX", "Number", "5551212")) << store.LastError();
    EXPECT_EQ(ReadIni(), "[TARVOX]\nNumber=5551212\n");
    EXPECT_EQ(ModeOf(IniPath()), 0600u);
    EXPECT_EQ(ModeOf(IniPath().parent_path()), 0700u);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"lumido.ini"});
    EXPECT_EQ(store.ReadString("tarvox", "NUMBER", "", 32), "5551212");
}

TEST_F(ProfileStoreTest, RewriteKeepsTheModeAndLeavesNoTemporaryFile) {
    WriteIni("[Tarvox]\nNumber=1\n");
    // 0644 differs from the 0600 a new file gets, so a rewrite that failed to carry the old mode
    // over would show.
    fs::permissions(IniPath(), fs::perms(0644));
    CProfileStore store(IniPath());
    ASSERT_TRUE(store.WriteString("TARVOX", "Number", "2")) << store.LastError();
    ASSERT_TRUE(store.DeleteKey("TARVOX", "Number")) << store.LastError();
    // Deleting the last key leaves the section header, still in the file's own spelling rather
    // than the caller's.
    EXPECT_EQ(ReadIni(), "[Tarvox]\n");
    EXPECT_EQ(ModeOf(IniPath()), 0644u);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"lumido.ini"});
}

// Replacing the path itself would turn the link into a plain file and leave the target at
// Number=1, so both are checked.
TEST_F(ProfileStoreTest, ALinkedFileStaysALink) {
    const fs::path target = m_root / "dotfiles" / "lumido.ini";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "[Tarvox]\nNumber=1\n";
    fs::create_directories(IniPath().parent_path());
    fs::create_symlink(target, IniPath());

    CProfileStore store(IniPath());
    ASSERT_TRUE(store.WriteString("TARVOX", "Number", "2")) << store.LastError();
    EXPECT_TRUE(fs::is_symlink(IniPath()));
    EXPECT_EQ(ReadFile(target), "[Tarvox]\nNumber=2\n");
}

// The last two cases have nothing in the way; the arguments themselves must be refused. The value
// would start a section of its own, and the key would give the line "A=B=1", whose key could no
// longer be told from its value.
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
             // Opening a pipe that has no writer normally blocks, so the reads below also show
             // that the store does not hang on one.
             fs::create_directories(ini.parent_path());
             ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
         },
         "A", "1"},
        {"value with a line break", [](const fs::path&) {}, "A", "1\n[Other]"},
        {"key with =", [](const fs::path&) {}, "A=B", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs the folder gone, or the obstacle of the one before would still be there.
        fs::remove_all(m_root / "lumido");
        c.arrange(IniPath());
        const fs::path parent = IniPath().parent_path();
        // A missing path gives the type not_found instead of throwing, so the later comparison
        // also proves that no file was created.
        const auto before = fs::status(IniPath()).type();

        CProfileStore store(IniPath());
        EXPECT_FALSE(store.WriteString("TARVOX", c.key, c.value));
        EXPECT_FALSE(store.LastError().empty());
        // Reads survive whatever is there, and give the defaults.
        EXPECT_EQ(store.ReadString("Tarvox", "A", "dflt", 32), "dflt");
        EXPECT_EQ(store.ReadInt("Tarvox", "A", 7), 7);
        EXPECT_EQ(fs::status(IniPath()).type(), before);
    }
}

TEST_F(ProfileStoreTest, AFailedDeleteIsReported) {
    fs::create_directories(IniPath() / "inside");
    CProfileStore store(IniPath());
    EXPECT_FALSE(store.DeleteKey("TARVOX", "CreditCardPin"));
    EXPECT_FALSE(store.LastError().empty());
    EXPECT_TRUE(fs::is_directory(IniPath() / "inside"));
}

// The limit counts a terminator, as with a C buffer: 10 leaves 9 characters, 1 leaves none, and 0
// must not wrap round. A key present with an empty value gives "", not the default.
TEST_F(ProfileStoreTest, ReadLimitsApplyToValuesAndDefaults) {
    WriteIni("[Tarvox]\nDialString=ATDT123456\nEmpty=\n");
    CProfileStore store(IniPath());
    EXPECT_EQ(store.ReadString("Tarvox", "DialString", "", 10), "ATDT12345");
    EXPECT_EQ(store.ReadString("Tarvox", "Missing", "0123456789abc", 10), "012345678");
    EXPECT_EQ(store.ReadString("Tarvox", "Empty", "dflt", 10), "");
    EXPECT_EQ(store.ReadString("Tarvox", "DialString", "", 1), "");
    EXPECT_EQ(store.ReadString("Tarvox", "DialString", "", 0), "");
}

TEST_F(ProfileStoreTest, DefaultPathFollowsTheEnvironment) {
    const std::string home = getenv("HOME");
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
        if (c.xdg) {
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(CProfileStore::DefaultPath(), c.expected) << (c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(CProfileStore::Default().Path(), c.expected);
    }
}

// Without an entry, port N falls back to ttyS(N-1), so 2 gives /dev/ttyS1. Keys match whatever
// their case, and blanks around "=" are dropped, as COM12 shows.
TEST_F(ProfileStoreTest, DevicePathForPort) {
    WriteIni("[Ports]\nCOM1=/dev/ttyACM0\ncom3=\nCOM12 = /dev/serial/by-id/modem\n");
    CProfileStore store(IniPath());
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
