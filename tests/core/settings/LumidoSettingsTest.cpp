// [Lumido] and [Names] read from a real file: numbers as plain numbers kept
// in their range, texts in full, and every value that reads otherwise than
// it is written said.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempConfig.h"
#include "settings/LumidoSettings.h"
#include "settings/ProfileStore.h"

namespace {

using namespace std::string_literals;

class LumidoSettingsTest : public TempConfigTest {
  protected:
    LumidoSettings Load(const std::string& text) const {
        WriteIni(text);
        return LoadLumidoSettings(CProfileStore(IniPath().string()));
    }
    std::string In() const { return " in [Lumido] of " + IniPath().string(); }
};

TEST_F(LumidoSettingsTest, NumbersArePlainNumbersKeptInTheirRangeAndSaidWhenNot) {
    struct Case {
        const char* line;  // in [Lumido]
        int retries, timeout;
        bool notify;
        const char* doubt;  // after "<key>=<value> in [Lumido] of <file>"; "" for none
    } cases[] = {
        {"OnEventTimeout=45", 0, 45, false, ""},
        {"OnEventTimeout= 3600 ", 0, 3600, false, ""},
        {"OnEventTimeout=\"90\"", 0, 90, false, ""},
        {"OnEventTimeout=", 0, 30, false, ""},
        // Past 32767 a 16-bit reading went negative and killed every program
        // after one second.
        {"OnEventTimeout=40000", 0, 3600, false, " is more than 3600: it reads as 3600"},
        {"OnEventTimeout=99999", 0, 3600, false, " is more than 3600: it reads as 3600"},
        {"OnEventTimeout=0", 0, 1, false, " is less than 1: it reads as 1"},
        {"OnEventTimeout=-1", 0, 1, false, " is less than 1: it reads as 1"},
        {"OnEventTimeout=abc", 0, 30, false, " is not a number: it reads as the default, 30"},
        {"OnEventTimeout=20s", 0, 30, false, " is not a number: it reads as the default, 30"},
        {"Retries=3", 3, 30, false, ""},
        {"Retries=40000", 9, 30, false, " is more than 9: it reads as 9"},
        {"Retries=65545", 9, 30, false, " is more than 9: it reads as 9"},
        {"Retries=-2", 0, 30, false, " is less than 0: it reads as 0"},
        {"Notify=1", 0, 30, true, ""},
        {"Notify=0", 0, 30, false, ""},
        {"Notify=2", 0, 30, false, " is neither 0 nor 1: it reads as 0 (off)"},
        {"Notify=65537", 0, 30, false, " is neither 0 nor 1: it reads as 0 (off)"},
        {"Notify=yes", 0, 30, false, " is not a number: it reads as 0 (off)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const LumidoSettings s = Load("[Lumido]\n"s + c.line + "\n");
        EXPECT_EQ(s.retries, c.retries);
        EXPECT_EQ(s.onEventTimeout, c.timeout);
        EXPECT_EQ(s.notify, c.notify);
        std::string line = c.line;
        line.erase(line.find('=') + 1);
        const std::string value = std::string(c.line).substr(line.size());
        std::vector<std::string> expected;
        if (*c.doubt)
            expected.push_back(line + value + In() + c.doubt);
        EXPECT_EQ(s.doubts, expected);
    }
    // The history's size out of range is its default, not the nearest end
    // (0 would keep one small file and throw the old ones away), and said.
    const LumidoSettings history = Load("[Lumido]\nHistoryOldFiles=0\nHistoryFileMiB=big\n");
    EXPECT_EQ(history.historyOldFiles, 12);
    EXPECT_EQ(history.historyFileMiB, 4);
    EXPECT_EQ(
        history.doubts,
        (std::vector<std::string>{
            "HistoryFileMiB=big" + In() + " is not a number: it reads as the default, 4",
            "HistoryOldFiles=0" + In() + " is not from 1 to 100: it reads as the default, 12"}));
    EXPECT_EQ(Load("[Lumido]\nOnEventTimeout=123456789012345678901234\n").doubts,
              std::vector<std::string>{"OnEventTimeout=1234567890123456..." + In() +
                                       " is more than 3600: it reads as 3600"});
}

TEST_F(LumidoSettingsTest, TextsAreReadInFull) {
    // 256 patterns: the blocked caller stands last, past 2047 characters.
    std::string list;
    for (int i = 0; i < 255; ++i)
        list += std::to_string(10000000 + i) + " ";
    list += "5551234";
    ASSERT_GT(list.size(), 2047u);
    const std::string program = "/usr/bin/true " + std::string(1100, 'a') + " last";
    std::string init;
    for (int i = 0; i < 100; ++i)
        init += "ATS0=0|";
    init += "AT";
    const LumidoSettings s = Load("[Lumido]\nNeverPage=" + list + "\nOnEvent=" + program +
                                  "\nInitString=" + init + "\n");
    EXPECT_TRUE(s.neverPage.Matches({"5551234", ""}));
    EXPECT_EQ(s.onEvent, program);
    EXPECT_EQ(s.initString, init);
    EXPECT_EQ(s.doubts, std::vector<std::string>{});
}

TEST_F(LumidoSettingsTest, ANulByteInAnyKeyIsSaidAndNeverActedOnAsCut) {
    const std::string file = IniPath().string();
    const LumidoSettings s = Load(
        "[Lumido]\nInitString=AT\0Z\nNeverPage=1111111\0 5551234\nOnEvent=/bin/echo a\0b\n"
        "Retries=2\0 7\n[Names]\n5551234=Of\0fice\n5550001=Home\n"s);
    EXPECT_EQ(s.initString, "AT\0Z"s);  // the sending refuses it, naming the NUL
    EXPECT_TRUE(s.neverPage.Matches({"5551234", ""}));
    EXPECT_TRUE(s.neverPage.Matches({"1111111", ""}));
    EXPECT_EQ(s.onEvent, "");
    EXPECT_EQ(s.retries, 2);
    EXPECT_EQ(s.names.Lookup("5551234"), "Of");
    EXPECT_EQ(s.doubts, (std::vector<std::string>{
                            "InitString" + In() + " holds a NUL byte: nothing of it is sent",
                            "NeverPage" + In() +
                                " holds a NUL byte: it is read as a blank between two patterns",
                            "OnEvent" + In() + " holds a NUL byte: no program is run",
                            "The values of [Lumido] Retries and [Names] 5551234 in " + file +
                                " hold a NUL byte: each is read only up to it",
                        }));
}

TEST_F(LumidoSettingsTest, OfTwoNamesForOneNumberTheFirstIsUsedAndSaid) {
    const std::string file = IniPath().string();
    const LumidoSettings s = Load(
        "[Names]\n5551234=Office\n555-1234=Home\n5551234=Office\n5550001=Alice\n"
        "5550001=Bob\n5550002=Same\n(555) 0002=Same\n");
    EXPECT_EQ(s.names.Lookup("5551234"), "Office");
    EXPECT_EQ(s.names.Lookup("5550001"), "Alice");
    EXPECT_EQ(s.doubts,
              (std::vector<std::string>{
                  "[Names] in " + file +
                      " names one number twice: 5551234=Office is used, not 555-1234=Home (the "
                      "first entry wins)",
                  "[Names] in " + file +
                      " names one number twice: 5550001=Alice is used, not 5550001=Bob (the "
                      "first entry wins)",
              }));
    // Many are said in part, then counted.
    std::string many = "[Names]\n";
    for (int i = 0; i < 8; ++i)
        many += "555000" + std::to_string(i) + "=A\n555000" + std::to_string(i) + "=B\n";
    const std::vector<std::string> doubts = Load(many).doubts;
    ASSERT_EQ(doubts.size(), 6u);
    EXPECT_EQ(doubts.back(), "3 more entries of [Names] in " + file +
                                 " name a number named before: the first entry wins");
}

TEST_F(LumidoSettingsTest, AFileWithoutTheSectionsSaysNothing) {
    const LumidoSettings s = Load("[Tarvox]\nNumber=5551212\n");
    EXPECT_EQ(s.doubts, std::vector<std::string>{});
    EXPECT_EQ(s.onEventTimeout, 30);
    EXPECT_EQ(s.retries, 0);
}

}  // namespace
