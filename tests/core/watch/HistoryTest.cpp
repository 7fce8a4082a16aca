// The history's lines and its file: one line per event, torn lines skipped,
// the folder 0700 and the file 0600, the rotation, and two processes that
// append at the same time.

#include "watch/History.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ResultChecks.h"
#include "TestIni.h"
#include "settings/LumidoSettings.h"
#include "settings/ProfileStore.h"

namespace {

namespace fs = std::filesystem;

HistoryEvent Call(const std::string& number, const std::string& name = "ALICE") {
    return {"2026-12-24 14:05:07", history::kCall, {{"number", number}, {"name", name}}};
}

mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HistoryFileTest : public testing::Test {
  protected:
    void SetUp() override {
        m_root = fs::path(testing::TempDir()) /
                 ("history_" + std::to_string(::getpid()) + "_" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_path = m_root / "state" / "lumido" / "history";
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
    fs::path m_path;
};

TEST(HistoryLine, OneEventOneLineAndBackWithTornAndGarbledLinesSkipped) {
    // A name from the line may hold anything; it must not start a new line.
    const HistoryEvent odd = Call("5551234", "AL\tI\nCE\r");
    const std::string line = history::FormatLine(odd);
    EXPECT_EQ(line, "2026-12-24 14:05:07\tcall\tnumber=5551234\tname=AL I CE \n");

    const std::string text = line +
                             "garbage without a time\n"
                             "2026-12-24 14:06:00\tprobe\tresult=voicemail\n"
                             "2026-12-24 14:06:01\tpage\ttext=[14 05]\tno equals sign\n"
                             "2026-12-24 14:06:02\tport-lost\tdetail=Lost COM1 (/dev/x): gone\n"
                             "2026-12-24 14:06:03\tcall\tnumber=55";  // torn: no end came
    const std::vector<HistoryEvent> events = history::ParseText(text);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Field("name"), "AL I CE ");
    EXPECT_EQ(events[1].kind, "probe");
    EXPECT_EQ(events[2].Field("detail"), "Lost COM1 (/dev/x): gone");
}

TEST(HistoryLine, TheTableNamesEachKindAndShowsUnknownOnesAsTheyAre) {
    const std::vector<HistoryEvent> events = {
        Call("5551234"),
        Call("P", ""),
        {"2026-12-24 14:10:01", history::kProbe, {{"result", "voicemail"}}},
        {"2026-12-24 14:10:20",
         history::kPage,
         {{"text", "[-] [14 10] 5551234"}, {"dial", "ATM1DT[PIN]5550100,,*4"}, {"sent", "yes"}}},
        {"2026-12-24 14:10:21", history::kPage, {{"text", "[14 10]"}, {"sent", "no"}}},
        {"2026-12-24 14:10:40",
         history::kTestDial,
         {{"text", "1234"}, {"dial", "ATM1DT41115550100,1234#"}, {"pin", "missing"}}},
        {"2026-12-24 14:11:00", "dial-result", {{"result", "NO CARRIER"}}},
        // A step that ended early, and results with what lost them.
        {"2026-12-24 14:20:01",
         history::kProbe,
         {{"result", "unknown"}, {"reason", "the port went away"}}},
        {"2026-12-24 14:20:02",
         history::kPage,
         {{"text", "[14 20]"}, {"sent", "no"}, {"reason", "the port went away"}}},
        {"2026-12-24 14:25:00",
         history::kResult,
         {{"code", ""},
          {"delivered", "no"},
          {"attempt", "1"},
          {"retry", "yes"},
          {"lost", "cut off by a Test Dial"},
          {"later", "yes"}}},
        {"2026-12-24 14:25:01",
         history::kResult,
         {{"code", "BLACKLISTED"},
          {"delivered", "no"},
          {"attempt", "2"},
          {"retry", "no"},
          {"noretry", "the modem refuses that number at every try"}}},
        {"2026-12-24 14:25:02",
         history::kResult,
         {{"code", "BUSY"},
          {"delivered", "no"},
          {"attempt", "1"},
          {"retry", "no"},
          {"test", "yes"}}},
        // Settled by the monitor's close: after the hang-up, and before it.
        {"2026-12-24 14:30:00",
         history::kResult,
         {{"code", ""},
          {"delivered", "yes"},
          {"attempt", "1"},
          {"retry", "no"},
          {"closed", "yes"}}},
        {"2026-12-24 14:30:01",
         history::kResult,
         {{"code", ""},
          {"delivered", "no"},
          {"attempt", "1"},
          {"retry", "no"},
          {"lost", "cut off by the close"},
          {"noretry", "the monitor closed"},
          {"closed", "yes"}}},
    };
    EXPECT_EQ(
        history::FormatTable(events),
        "Time                 Event        Details\n"
        "2026-12-24 14:05:07  Call         5551234 (ALICE)\n"
        "2026-12-24 14:05:07  Call         private number\n"
        "2026-12-24 14:10:01  Probe        no dial tone: voice mail waiting\n"
        "2026-12-24 14:10:20  Page         \"[-] [14 10] 5551234\" dialled "
        "ATM1DT[PIN]5550100,,*4\n"
        "2026-12-24 14:10:21  Page         \"[14 10]\" not sent (Call Minder Only, the line "
        "has its dial tone)\n"
        "2026-12-24 14:10:40  Test Dial    \"1234\" dialled ATM1DT41115550100,1234# (without "
        "the calling-card PIN)\n"
        "2026-12-24 14:11:00  dial-result  result=NO CARRIER\n"
        "2026-12-24 14:20:01  Probe        not known: the port went away\n"
        "2026-12-24 14:20:02  Page         \"[14 20]\" not sent (the port went away)\n"
        "2026-12-24 14:25:00  Result       cut off by a Test Dial, not delivered (attempt 1), "
        "dialled again at the end of the wait\n"
        "2026-12-24 14:25:01  Result       BLACKLISTED, not delivered (attempt 2), not dialled "
        "again: the modem refuses that number at every try\n"
        "2026-12-24 14:25:02  Result       BUSY, not delivered (Test Dial)\n"
        "2026-12-24 14:30:00  Result       no answer before the close, delivered (attempt 1)\n"
        "2026-12-24 14:30:01  Result       cut off by the close, not delivered (attempt 1), not "
        "dialled again: the monitor closed\n");
}

// Records of older versions kept the card number as dialled: it is masked
// when shown, where it stands, and the page stays as it went out, also
// where it holds the same digits.
TEST(HistoryLine, AnOldRecordsCardNumberIsMaskedWhereItStands) {
    struct Case {
        const char* dial;
        const char* cardNow;
        const char* shown;
    };
    for (const Case& c : std::vector<Case>{
             {"ATM1DT9,18005550199,41112222[PIN],5550100,,,,,*441112222#", "",
              "ATM1DT9,18005550199,[CARD][PIN],5550100,,,,,*441112222#"},
             // No pause between the access number and the card: both go.
             {"ATM1DT41112222[PIN]5550100,,*4", "", "ATM1DT[CARD][PIN]5550100,,*4"},
             // Kept masked by this version: as it is.
             {"ATM1DT9,[CARD][PIN],5550100,,*4", "4111", "ATM1DT9,[CARD][PIN],5550100,,*4"},
             {"ATM1DT[PIN]5550100,,*4", "4111", "ATM1DT[PIN]5550100,,*4"},
             // Dialled without its PIN: the card number set now, before the page.
             {"ATM1DT4111,5550100,,,,,4111#", "4111", "ATM1DT[CARD],5550100,,,,,4111#"},
             {"ATM1DT5550100,,,,,4111#", "4111", "ATM1DT5550100,,,,,4111#"},
             {"ATM1DT4111,5550100,,,,,4111#", "", "ATM1DT4111,5550100,,,,,4111#"},
         }) {
        EXPECT_EQ(history::MaskCardNumber(c.dial, c.cardNow), c.shown) << c.dial;
    }
    const HistoryEvent page{"2026-12-24 14:10:20",
                            history::kTestDial,
                            {{"text", "1234"}, {"dial", "ATM1DT4111[PIN],5550100,,1234#"}}};
    EXPECT_EQ(history::Details(page), "\"1234\" dialled ATM1DT[CARD][PIN],5550100,,1234#");
    history::TableLayout layout;
    layout.cardNumber = "4111";
    HistoryEvent noPin = page;
    noPin.fields = {{"text", "1234"}, {"dial", "ATM1DT4111,5550100,,1234#"}, {"pin", "missing"}};
    layout.Fit(noPin);
    EXPECT_EQ(layout.Row(noPin),
              "2026-12-24 14:10:20  Test Dial  \"1234\" dialled ATM1DT[CARD],5550100,,1234# "
              "(without the calling-card PIN)\n");
}

TEST(HistoryLine, ARingIsShownWithItsCallerWhenOneWasKnown) {
    const std::vector<HistoryEvent> events = {
        {"2026-12-24 14:05:07", history::kRing, {}},
        {"2026-12-24 14:06:07", history::kRing, {{"number", "5551234"}, {"name", "ALICE"}}},
    };
    EXPECT_EQ(history::FormatTable(events),
              "Time                 Event  Details\n"
              "2026-12-24 14:05:07  Ring   the countdown to the page started\n"
              "2026-12-24 14:06:07  Ring   from 5551234 (ALICE): the countdown to the page "
              "started\n");
}

TEST_F(HistoryFileTest, TheFolderIsPrivateTheFileTooAndATornLineGetsItsEnd) {
    CHistoryFile file(m_path.string());
    ASSERT_TRUE(Succeeded(file.Append(Call("1"))));
    EXPECT_EQ(Mode(m_path.parent_path()), 0700u);
    EXPECT_EQ(Mode(m_path), 0600u);

    // A file left readable by others is made private at the next line; a
    // line torn by a crash does not take the next one with it.
    ::chmod(m_path.c_str(), 0644);
    ::chmod(m_path.parent_path().c_str(), 0755);
    std::ofstream(m_path, std::ios::app) << "2026-12-24 14:0";
    ASSERT_TRUE(Succeeded(file.Append(Call("2"))));
    EXPECT_EQ(Mode(m_path), 0600u);
    EXPECT_EQ(Mode(m_path.parent_path()), 0700u);
    std::vector<HistoryEvent> events;
    ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(m_path.string(), 0, &events), true));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Field("number"), "2");
}

// A history kept in a folder that is not its own (given as a path into a
// shared folder) leaves that folder's mode alone: tightening it would lock
// everybody else out of it.
TEST_F(HistoryFileTest, AFolderThatIsNotItsOwnKeepsItsMode) {
    const fs::path shared = m_root / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    CHistoryFile file((shared / "history").string());
    ASSERT_TRUE(Succeeded(file.Append(Call("1"))));
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(Mode(shared / "history"), 0600u);
}

// The history's own folder planted as a link to another one: neither the
// history nor the tightening of the mode goes there.
TEST_F(HistoryFileTest, ALinkInThePlaceOfItsFolderIsInTheWay) {
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directories(m_path.parent_path().parent_path());
    fs::create_directory_symlink(elsewhere, m_path.parent_path());
    CHistoryFile file(m_path.string());
    const base::Result<void> appended = file.Append(Call("1"));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.Detail(), "Cannot use the folder " + m_path.parent_path().string() +
                                     ": a link or a file is in the way");
    EXPECT_EQ(Mode(elsewhere), 0755u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(HistoryFileTest, PastItsLimitTheFileMovesAsideAndANewOneStarts) {
    const std::size_t lineSize = history::FormatLine(Call("5551234")).size();
    CHistoryFile file(m_path.string(), 10 * lineSize);
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(Succeeded(file.Append(Call(std::to_string(5551000 + i)))));
    // 10 lines fill a file; the 11th goes to a new one, the 21st again.
    EXPECT_EQ(Read(m_path.string() + ".1").size(), 10 * lineSize);
    EXPECT_EQ(Read(m_path).size(), 5 * lineSize);
    EXPECT_EQ(Mode(m_path.string() + ".1"), 0600u);

    std::vector<HistoryEvent> events;
    ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(m_path.string(), 12, &events), true));
    ASSERT_EQ(events.size(), 12u) << "the last events span both files";
    EXPECT_EQ(events.front().Field("number"), "5551013");
    EXPECT_EQ(events.back().Field("number"), "5551024");
}

// Kept old files move one place on at each rotation, the oldest one goes,
// and the readers read across every one of them in a row.
TEST_F(HistoryFileTest, SeveralOldFilesAreKeptAndReadAcross) {
    const std::size_t lineSize = history::FormatLine(Call("5551234")).size();
    CHistoryFile file(m_path.string(), 10 * lineSize, 3);
    for (int i = 0; i < 45; ++i)
        ASSERT_TRUE(Succeeded(file.Append(Call(std::to_string(5551000 + i)))));
    // The first ten went with the fourth rotation.
    const std::vector<std::pair<std::string, std::string>> files = {
        {".3", "5551010"}, {".2", "5551020"}, {".1", "5551030"}, {"", "5551040"}};
    for (const auto& [suffix, first] : files) {
        const std::vector<HistoryEvent> held = history::ParseText(Read(m_path.string() + suffix));
        ASSERT_FALSE(held.empty()) << suffix;
        EXPECT_EQ(held.front().Field("number"), first) << suffix;
        EXPECT_EQ(Mode(m_path.string() + suffix), 0600u) << suffix;
    }
    EXPECT_FALSE(fs::exists(m_path.string() + ".4"));

    for (const auto& [count, first] : std::vector<std::pair<std::size_t, std::string>>{
             {0, "5551010"}, {30, "5551015"}, {3, "5551042"}}) {
        std::vector<HistoryEvent> events;
        ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(m_path.string(), count, &events), true));
        ASSERT_EQ(events.size(), count == 0 ? 35u : count) << count;
        EXPECT_EQ(events.front().Field("number"), first) << count;
        EXPECT_EQ(events.back().Field("number"), "5551044") << count;
    }
    // The window's first look reaches back into the old files too.
    const CHistoryFollower::Update update = CHistoryFollower(m_path.string(), 25).Poll();
    ASSERT_EQ(update.events.size(), 25u);
    EXPECT_EQ(update.events.front().Field("number"), "5551020");

    // A file kept with fewer old files now (or an older version's two files)
    // rotates into .1 alone; one missing in the row ends what is read.
    fs::remove(m_path.string() + ".2");
    std::vector<HistoryEvent> events;
    ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(m_path.string(), 0, &events), true));
    ASSERT_EQ(events.size(), 15u);
    EXPECT_EQ(events.front().Field("number"), "5551030");
}

// The keys that size the history; a value out of range or no number is the
// default, never a smaller history.
TEST(HistorySettings, SizeAndOldFilesAreReadWithTheirDefaults) {
    struct Case {
        const char* ini;
        int fileMiB;
        int oldFiles;
    };
    for (const Case& c : std::vector<Case>{
             {"", 4, 12},
             {"[Lumido]\nHistoryFileMiB=16\nHistoryOldFiles=30\n", 16, 30},
             {"[Lumido]\nHistoryFileMiB=1024\nHistoryOldFiles=1\n", 1024, 1},
             {"[Lumido]\nHistoryFileMiB=0\nHistoryOldFiles=101\n", 4, 12},
             {"[Lumido]\nHistoryFileMiB=big\nHistoryOldFiles=\n", 4, 12},
         }) {
        const LumidoSettings settings =
            LoadLumidoSettings(CProfileStore(WriteTestIni("history", c.ini)));
        EXPECT_EQ(settings.historyFileMiB, c.fileMiB) << c.ini;
        EXPECT_EQ(settings.historyOldFiles, c.oldFiles) << c.ini;
    }
}

TEST_F(HistoryFileTest, TwoProcessesAppendingAtOnceLoseNoLineAndTearNone) {
    constexpr int kLines = 1000;
    // Long lines, so that many of them cross a page of the file: another
    // writer may then see one half written, unless appends take turns.
    const std::string name(300, 'N');
    const std::size_t lineSize = history::FormatLine(Call("A-0000", name)).size();
    // One rotation on the way: the second file holds what the first could not.
    const std::size_t limit = lineSize * kLines * 3 / 2;
    auto writer = [&](const std::string& who) {
        CHistoryFile file(m_path.string(), limit);
        for (int i = 0; i < kLines; ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%s-%04d", who.c_str(), i);
            if (!file.Append(Call(number, name)))
                return false;
        }
        return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(writer("B") ? 0 : 1);
    EXPECT_TRUE(writer("A"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string text = Read(m_path.string() + ".1") + Read(m_path);
    std::vector<HistoryEvent> events = history::ParseText(text);
    EXPECT_EQ(events.size(), 2u * kLines);
    EXPECT_EQ(text.size(), 2u * kLines * lineSize) << "no line torn or doubled";
    std::map<char, int> next;
    for (const HistoryEvent& e : events) {
        const std::string number = e.Field("number");
        ASSERT_EQ(number.size(), 6u) << number;
        EXPECT_EQ(std::stoi(number.substr(2)), next[number[0]]++) << "in each writer's order";
    }
    EXPECT_EQ(next['A'], kLines);
    EXPECT_EQ(next['B'], kLines);
}

TEST_F(HistoryFileTest, WithoutAFileThereIsNoHistoryAndNoError) {
    std::vector<HistoryEvent> events;
    EXPECT_TRUE(SucceededWith(CHistoryFile::ReadLast(m_path.string(), 20, &events), false));
    EXPECT_TRUE(events.empty());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

std::string LineOf(const std::string& number) {
    return history::FormatLine({"2026-12-24 14:05:07", history::kCall, {{"number", number}}});
}

class HistoryReadTest : public HistoryFileTest {
  protected:
    // A file of `size` bytes that holds nothing (sparse: it costs no disk),
    // then the lines given.
    void MakeHuge(const fs::path& path, uint64_t size, const std::string& lines) {
        fs::create_directories(path.parent_path());
        { std::ofstream out(path); }
        fs::resize_file(path, size);
        std::ofstream(path, std::ios::app) << lines;
    }
};

// A history of a gigabyte (one grown by an old version, or put there):
// its last events are read from its end, and only a few chunks of it.
TEST_F(HistoryReadTest, TheLastEventsOfAHugeFileAreReadFromItsEnd) {
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    MakeHuge(m_path, kGiB, LineOf("1") + LineOf("2") + LineOf("3") + LineOf("4"));
    MakeHuge(m_path.string() + ".1", kGiB, LineOf("0"));
    CHistoryReader reader;
    ASSERT_TRUE(SucceededWith(reader.Open(m_path.string()), true));
    const std::vector<HistoryEvent> events = reader.Last(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.front().Field("number"), "2");
    EXPECT_EQ(events.back().Field("number"), "4");
    EXPECT_LE(reader.BytesRead(), 256u * 1024) << "read from the end, not whole";

    // The window's first look is the same; the next one reads only what
    // was appended since.
    CHistoryFollower follower(m_path.string(), 2);
    CHistoryFollower::Update first = follower.Poll();
    EXPECT_TRUE(first.reset);
    EXPECT_TRUE(first.cut);
    ASSERT_EQ(first.events.size(), 2u);
    EXPECT_EQ(first.events.back().Field("number"), "4");
    const uint64_t before = follower.BytesRead();
    EXPECT_LE(before, 256u * 1024);
    EXPECT_TRUE(follower.Poll().events.empty());
    std::ofstream(m_path, std::ios::app) << LineOf("5");
    CHistoryFollower::Update next = follower.Poll();
    EXPECT_FALSE(next.reset);
    ASSERT_EQ(next.events.size(), 1u);
    EXPECT_EQ(next.events[0].Field("number"), "5");
    EXPECT_EQ(follower.BytesRead() - before, LineOf("5").size());
}

// The history's last events cross into the rotated file only when the
// current one has too few; a line longer than any event is passed over.
TEST_F(HistoryReadTest, TheRotatedFileIsReadOnlyForWhatTheCurrentOneLacks) {
    fs::create_directories(m_path.parent_path());
    std::ofstream(m_path.string() + ".1") << LineOf("1") << LineOf("2");
    std::ofstream(m_path) << std::string(CHistoryReader::kMaxLineBytes + 10, 'x') << "\n"
                          << LineOf("3") << "2026-12-24 14:05:07\tcall\tnum";  // still written
    for (const auto& [count, first] : std::vector<std::pair<std::size_t, std::string>>{
             {1, "3"}, {2, "2"}, {3, "1"}, {10, "1"}}) {
        std::vector<HistoryEvent> events;
        ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(m_path.string(), count, &events), true));
        ASSERT_EQ(events.size(), std::min<std::size_t>(count, 3)) << count;
        EXPECT_EQ(events.front().Field("number"), first) << count;
        EXPECT_EQ(events.back().Field("number"), "3") << count;
    }
    std::vector<HistoryEvent> all;
    ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(m_path.string(), 0, &all), true));
    EXPECT_EQ(all.size(), 3u);

    // The line being written is completed by the next look of the window.
    CHistoryFollower follower(m_path.string(), 100);
    EXPECT_EQ(follower.Poll().events.size(), 3u);
    std::ofstream(m_path, std::ios::app) << "ber=4\n";
    const std::vector<HistoryEvent> next = follower.Poll().events;
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].Field("number"), "4");
}

// The window follows the file across its rotation, and starts again when
// the file is cut short or replaced.
TEST_F(HistoryReadTest, TheFollowerReadsOnAcrossARotationAndStartsAgainOnAReplacement) {
    const std::size_t lineSize = LineOf("5551000").size();
    CHistoryFile file(m_path.string(), 3 * lineSize);
    CHistoryFollower follower(m_path.string(), 100);
    CHistoryFollower::Update none = follower.Poll();
    EXPECT_FALSE(none.exists);
    EXPECT_TRUE(none.events.empty());
    std::vector<std::string> seen;
    auto look = [&] {
        CHistoryFollower::Update update = follower.Poll();
        if (update.reset)
            seen.clear();
        for (const HistoryEvent& e : update.events)
            seen.push_back(e.Field("number"));
    };
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(file.Append(Call(std::to_string(5551000 + i), "")));
        // A look now and then: across each rotation some lines were in the
        // old file, some in the new one.
        if (i % 2 == 1)
            look();
    }
    look();
    EXPECT_EQ(seen, (std::vector<std::string>{"5551000", "5551001", "5551002", "5551003", "5551004",
                                              "5551005", "5551006", "5551007"}));

    // Cut short by hand: the file is read again, with its rotated half.
    std::ofstream(m_path, std::ios::trunc) << LineOf("9");
    CHistoryFollower::Update cut = follower.Poll();
    EXPECT_TRUE(cut.reset);
    ASSERT_FALSE(cut.events.empty());
    EXPECT_EQ(cut.events.back().Field("number"), "9");
}

// What is not a regular file is refused with the reason, at once: a link
// to an endless device, a pipe that nobody writes, a folder.
TEST_F(HistoryReadTest, WhatIsNotARegularFileIsRefusedWithItsReason) {
    fs::create_directories(m_path.parent_path());
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder"},
    };
    for (const Case& c : cases) {
        fs::remove_all(m_path);
        fs::remove_all(m_path.string() + ".1");
        c.make(m_path);
        std::vector<HistoryEvent> events;
        // A file that is there but cannot be read fails, and so is there.
        const base::Result<bool> found = CHistoryFile::ReadLast(m_path.string(), 20, &events);
        ASSERT_FALSE(found) << c.what;
        EXPECT_EQ(found.Detail(), "Cannot read " + m_path.string() + ": " + c.reason) << c.what;
        EXPECT_TRUE(events.empty()) << c.what;
        CHistoryFollower::Update update = CHistoryFollower(m_path.string(), 10).Poll();
        EXPECT_TRUE(update.exists) << c.what;
        EXPECT_EQ(DetailOf(update.read), found.Detail()) << c.what;

        // The rotated half is still read.
        std::ofstream(m_path.string() + ".1") << LineOf("1");
        const base::Result<bool> half = CHistoryFile::ReadLast(m_path.string(), 0, &events);
        EXPECT_EQ(events.size(), 1u) << c.what;
        EXPECT_FALSE(half) << c.what;
    }
}

}  // namespace
