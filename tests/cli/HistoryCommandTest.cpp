// The history's printer in-process, into streams of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/HistoryCommand.h"
#include "settings/CallerRules.h"
#include "watch/History.h"

namespace {

// A stream in memory that the printer writes into, read back as text.
class Captured {
  public:
    // open_memstream keeps the addresses of both members and stores the buffer and its length
    // through them, so the object has to stay where it was built.
    Captured() : m_file(::open_memstream(&m_data, &m_size)) {}
    ~Captured() {
        // Closing comes before the free: fclose still flushes into the buffer and may move it, and
        // the buffer is the caller's to release once the stream is gone.
        if (m_file)
            std::fclose(m_file);
        std::free(m_data);
    }
    std::FILE* File() const { return m_file; }
    std::string Text() {
        // The pointer and the size are current only after a flush. More output may move the
        // buffer, so the text is handed out as a copy, and its length comes from m_size so that a
        // NUL byte does not cut it.
        std::fflush(m_file);
        return std::string(m_data, m_size);
    }

  private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    // Declared after the two members above, because initialisers run in this order: were the
    // stream opened first, the buffer's address and size would then be set back to null and zero.
    std::FILE* m_file;
};

// The blocks share one path and run in order: each finds there what the one before left, or clears
// it first.
TEST(HistoryCommand, EmptyUnreadableAndReadableHistories) {
    // The process number keeps runs at the same time apart; a folder left by an earlier process
    // with the same number is removed before use.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("lumido-cli-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "history").string();

    {  // a file with nothing in it yet
        std::ofstream(path).flush();
        Captured out, err;
        EXPECT_EQ(RunHistory(0, path, out.File(), err.File()), 0);
        EXPECT_EQ(out.Text(), "The history in " + path + " holds no events yet.\n");
        EXPECT_EQ(err.Text(), "");
    }
    {  // a history that cannot be read is an error, not an empty history
        // A directory in the file's place cannot be read whatever rights the test runs with, while
        // a file without read permission would still open for root.
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
        Captured out, err;
        EXPECT_EQ(RunHistory(0, path, out.File(), err.File()), 1);
        EXPECT_EQ(out.Text(), "");
        // Searching backwards from position 0 can match at the very start only, which makes this a
        // prefix test; the rest of the message is left open.
        EXPECT_EQ(err.Text().rfind("lumido: ", 0), 0u) << err.Text();
        std::filesystem::remove(path);
    }
    {  // the rotated half unreadable: the current one is still shown, with a warning
        std::filesystem::create_directory(path + ".1");
        CHistoryFile file(path);
        ASSERT_TRUE(file.Append({"2026-12-24 14:05:07", history::kCall, {{"number", "5551234"}}}));
        Captured out, err;
        EXPECT_EQ(RunHistory(0, path, out.File(), err.File()), 0);
        EXPECT_NE(out.Text().find("5551234"), std::string::npos) << out.Text();
        EXPECT_EQ(err.Text().rfind("lumido: warning: ", 0), 0u) << err.Text();
    }
    {  // a pipe in the file's place: refused at once, with the reason
        // mkfifo fails on a name that exists, and the block above left the history file there.
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(path + ".1");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        Captured out, err;
        // Opening a pipe to read waits for a writer, and none comes here: a printer that did not
        // look at the file's type first would hang the test.
        EXPECT_EQ(RunHistory(20, path, out.File(), err.File()), 1);
        EXPECT_EQ(err.Text(), "lumido: Cannot read " + path + ": not a regular file\n");
        std::filesystem::remove(path);
    }
    {  // the last N across the rotated half, and all of them, as one table
        // The stream is a temporary, closed at the end of the statement, so the lines are on disk
        // before anything reads them.
        std::ofstream(path + ".1") << "2026-12-24 14:00:00\tcall\tnumber=1\n"
                                   << "2026-12-24 14:00:01\tport-reopened\tdetail=x\n";
        std::ofstream(path) << "2026-12-24 14:00:02\tprobe\tresult=voicemail\n"
                            << "2026-12-24 14:00:03\tcall\tnumber=2\n";
        std::ifstream older(path + ".1"), newer(path);
        // The rotated half goes first, since it holds the older events and the table runs from old
        // to new.
        const std::string text = std::string(std::istreambuf_iterator<char>(older), {}) +
                                 std::string(std::istreambuf_iterator<char>(newer), {});
        const std::vector<HistoryEvent> all = history::ParseText(text);
        // The current half holds two events, so 2 stays inside it and 3 reaches back one line into
        // the rotated half, to 14:00:01; 0 stands for all four.
        for (const std::size_t count : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
            Captured out, err;
            EXPECT_EQ(RunHistory(count, path, out.File(), err.File()), 0);
            // A count above the number of events would step before the beginning; the counts here
            // go up to 3 of 4.
            const std::vector<HistoryEvent> last(
                all.end() - static_cast<std::ptrdiff_t>(count == 0 ? all.size() : count),
                all.end());
            // Formatting the expected events in one call also checks that the two halves are not
            // printed as two tables.
            EXPECT_EQ(out.Text(), history::FormatTable(last)) << count;
            EXPECT_EQ(err.Text(), "");
        }
    }
    std::filesystem::remove_all(dir);
}

// --history --from: the calls of the matching callers and what their rings
// started, also when the report came after the ring, and a ring that no
// report followed as an unknown caller's.
TEST(HistoryCommand, FromShowsTheEventsOfMatchingCallers) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("lumido-cli-from-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "history").string();
    // Probe, page and result lines have no number field and go with the ring or call before them,
    // so 10:10:00 is still Alice's. The test-dial at 11:00:00 shows up under none of the filters,
    // and a ring line without a number is not listed itself, neither for Office at 09:00:00 nor
    // for unknown at 12:00:00.
    std::ofstream(path) << "2026-12-24 09:00:00\tring\n"
                        << "2026-12-24 09:00:01\tcall\tnumber=15551234\tname=ACME\talias=Office\n"
                        << "2026-12-24 09:05:00\tprobe\tresult=dialtone\n"
                        << "2026-12-24 09:05:01\tpage\ttext=[09 05]\tdial=x\tsent=no\t"
                           "notpaged=15551234 (Office) is in NeverPage\n"
                        << "2026-12-24 10:00:00\tring\tnumber=5550142\tname=\n"
                        << "2026-12-24 10:05:00\tprobe\tresult=voicemail\n"
                        << "2026-12-24 10:05:01\tpage\ttext=[-] [10 05]\tdial=y\tsent=yes\n"
                        << "2026-12-24 10:10:00\tresult\tcode=\tdelivered=yes\tattempt=1\n"
                        << "2026-12-24 11:00:00\ttest-dial\ttext=1234\tdial=z\n"
                        << "2026-12-24 12:00:00\tring\n"
                        << "2026-12-24 12:05:00\tprobe\tresult=dialtone\n"
                        << "2026-12-24 12:05:01\tpage\ttext=[12 05]\tdial=x\tsent=yes\n"
                        << "2026-12-24 13:00:00\tcall\tnumber=5551234\tname=\n";
    const CCallerNames names({{"5551234", "Office"}, {"5550142", "Alice"}});
    // The count applies to the matching rows, not to the file: its last two lines are 12:05:01 and
    // 13:00:00, yet "office" with 2 gives 09:05:01 and 13:00:00. A count of 10 is more than the
    // four matches and gives all four. Letter case does not matter, and the ? in 555014? stands
    // for the last digit of 5550142.
    struct Case {
        const char* from;
        std::size_t count;
        std::vector<std::string> times;  // of the rows shown
    } cases[] = {
        {"Office", 0, {"09:00:01", "09:05:00", "09:05:01", "13:00:00"}},
        {"office", 2, {"09:05:01", "13:00:00"}},
        {"Office", 10, {"09:00:01", "09:05:00", "09:05:01", "13:00:00"}},
        {"alice", 0, {"10:00:00", "10:05:00", "10:05:01", "10:10:00"}},
        {"555014?", 0, {"10:00:00", "10:05:00", "10:05:01", "10:10:00"}},
        {"unknown", 0, {"12:05:00", "12:05:01"}},
        {"withheld", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Captured out, err;
        EXPECT_EQ(RunHistoryFrom(c.count, path, c.from, names, out.File(), err.File()), 0);
        const std::string text = out.Text();
        std::vector<std::string> times;
        // The line break ties the date to the start of a row. The searched text is 12 characters
        // long, so the time is the 8 characters after it.
        for (std::size_t at = text.find("\n2026-12-24 "); at != std::string::npos;
             at = text.find("\n2026-12-24 ", at + 1))
            times.push_back(text.substr(at + 12, 8));
        EXPECT_EQ(times, c.times) << text;
        if (c.times.empty()) {
            EXPECT_EQ(text, "The history in " + path + " holds no events of such callers.\n");
        }
        EXPECT_EQ(err.Text(), "");
    }
    Captured out, err;
    // A misspelt name gets a warning but still status 0, while "withheld" above matched nothing
    // and gave no warning.
    EXPECT_EQ(RunHistoryFrom(0, path, "Ofice", names, out.File(), err.File()), 0);
    EXPECT_EQ(err.Text(), "lumido: warning: Ofice is no number and no name in [Names]\n");
    std::filesystem::remove_all(dir);
}

// The history keeps a caller's name as it came, and anyone may have written
// to the file: --history prints every field with its controls spelt out,
// and UTF-8 names as they are.
TEST(HistoryCommand, WhatCameFromTheLineIsPrintedSpeltOut) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("lumido-cli-shown-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "history").string();
    struct Case {
        const char* what;
        std::string line;   // as the file holds it
        std::string shown;  // the row's details as printed
    };
    const std::vector<Case> cases = {
        {"a UTF-8 name", "call\tnumber=5551234\tname=Zo\xc3\xab", "5551234 (Zo\xc3\xab)"},
        {"C1 CSI in UTF-8 and as a byte",
         "call\tnumber=555\xc2\x9b"
         "2J\tname=\x9b"
         "2J",
         "555\\u009b2J (\\x9b2J)"},
        {"a right-to-left override",
         "call\tnumber=5551234\tname=\xe2\x80\xae"
         "ECILA",
         "5551234 (\\u202eECILA)"},
        {"ESC and BEL written into the file", "port-lost\tdetail=\x1b]0;pwned\x07",
         "\\x1b]0;pwned\\x07"},
        {"an unknown kind", "x\x1b[2J\tkey=\x1b[2J", "key=\\x1b[2J"},
    };
    std::string text;
    for (const Case& c : cases)
        text += "2026-12-24 14:05:07\t" + c.line + "\n";
    std::ofstream(path) << text;
    Captured out, err;
    EXPECT_EQ(RunHistory(0, path, out.File(), err.File()), 0);
    const std::string printed = out.Text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The line break after the details makes sure that nothing follows them in the row.
        EXPECT_NE(printed.find(c.shown + "\n"), std::string::npos) << printed;
    }
    // The kind has a column of its own, so its escape is checked apart from the details.
    EXPECT_NE(printed.find("x\\x1b[2J"), std::string::npos) << printed;
    // The byte 9b alone also finds the UTF-8 form, which ends in it; the name Zoë, printed as it
    // is, holds none of these bytes.
    for (const char* raw : {"\x1b", "\x07", "\x9b", "\xe2\x80\xae"})
        EXPECT_EQ(printed.find(raw), std::string::npos) << printed;
    std::filesystem::remove_all(dir);
}

}  // namespace
