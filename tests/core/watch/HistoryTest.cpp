// The history's lines and its file: one line per event, torn lines skipped,
// the folder 0700 and the file 0600, the rotation, and two processes that
// append at the same time.

#include "watch/History.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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
    };
    EXPECT_EQ(history::FormatTable(events),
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
              "2026-12-24 14:11:00  dial-result  result=NO CARRIER\n");
}

TEST_F(HistoryFileTest, TheFolderIsPrivateTheFileTooAndATornLineGetsItsEnd) {
    CHistoryFile file(m_path.string());
    std::string error;
    ASSERT_TRUE(file.Append(Call("1"), &error)) << error;
    EXPECT_EQ(Mode(m_path.parent_path()), 0700u);
    EXPECT_EQ(Mode(m_path), 0600u);

    // A file left readable by others is made private at the next line; a
    // line torn by a crash does not take the next one with it.
    ::chmod(m_path.c_str(), 0644);
    ::chmod(m_path.parent_path().c_str(), 0755);
    std::ofstream(m_path, std::ios::app) << "2026-12-24 14:0";
    ASSERT_TRUE(file.Append(Call("2"), &error)) << error;
    EXPECT_EQ(Mode(m_path), 0600u);
    EXPECT_EQ(Mode(m_path.parent_path()), 0700u);
    std::vector<HistoryEvent> events;
    ASSERT_TRUE(CHistoryFile::ReadLast(m_path.string(), 0, &events, &error));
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
    std::string error;
    ASSERT_TRUE(file.Append(Call("1"), &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(Mode(shared / "history"), 0600u);
}

TEST_F(HistoryFileTest, PastItsLimitTheFileMovesAsideAndANewOneStarts) {
    const std::size_t lineSize = history::FormatLine(Call("5551234")).size();
    CHistoryFile file(m_path.string(), 10 * lineSize);
    std::string error;
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(file.Append(Call(std::to_string(5551000 + i)), &error)) << error;
    // 10 lines fill a file; the 11th goes to a new one, the 21st again.
    EXPECT_EQ(Read(m_path.string() + ".1").size(), 10 * lineSize);
    EXPECT_EQ(Read(m_path).size(), 5 * lineSize);
    EXPECT_EQ(Mode(m_path.string() + ".1"), 0600u);

    std::vector<HistoryEvent> events;
    ASSERT_TRUE(CHistoryFile::ReadLast(m_path.string(), 12, &events, &error));
    ASSERT_EQ(events.size(), 12u) << "the last events span both files";
    EXPECT_EQ(events.front().Field("number"), "5551013");
    EXPECT_EQ(events.back().Field("number"), "5551024");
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
            if (!file.Append(Call(number, name), nullptr))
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
    std::string error;
    EXPECT_FALSE(CHistoryFile::ReadLast(m_path.string(), 20, &events, &error));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(error, "");
}

}  // namespace
