#include "page/Composition.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using page::DialFields;
using page::DialTimings;
using page::EncodeKeypad;
using page::EstimateDialSeconds;
using page::FormatHeader;
using page::JoinDialString;

struct HeaderCase {
    int hour, minute, second;
    int16_t probe;
    const char* header;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.hour << ':' << c.minute << ':' << c.second << " probe " << c.probe;
}

class HeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, ShowsHourAndMinuteWithVoiceMailMarker) {
    const HeaderCase& c = GetParam();
    EXPECT_EQ(FormatHeader({c.hour, c.minute, c.second}, c.probe), c.header);
}

// The 23:59:59 case shows that seconds are dropped, not rounded up into the next minute. Only a
// probe of exactly 0 adds the marker.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderTest,
                         testing::Values(HeaderCase{9, 7, 0, 1, "[09 07]"},
                                         HeaderCase{0, 0, 0, 0, "[-] [00 00]"},
                                         HeaderCase{23, 59, 59, 1, "[23 59]"},
                                         // Any non-zero probe result means a dial tone was found.
                                         HeaderCase{14, 5, 30, -1, "[14 05]"},
                                         HeaderCase{14, 5, 30, 0, "[-] [14 05]"}));

// The message is a std::string, not a char pointer, so that a case can carry a zero byte through
// to the encoder.
struct EncodeCase {
    std::string message;
    std::string keys;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.message);
}

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, TurnsMessageIntoKeypadKeys) {
    EXPECT_EQ(EncodeKeypad(GetParam().message), GetParam().keys);
}

// Digits pass as they are and other known characters become a star and a digit: "[14 05]" gives
// *4, 14, *2, 05, *5 and the closing "#". Two literals are split on purpose: "\xe9" would
// otherwise swallow the 2 after it, and "\0" followed by 34 would become one octal character. The
// length 5 counts that zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTest,
    testing::Values(EncodeCase{"[14 05]", "*414*205*5#"},
                    EncodeCase{"[-] [14 05]", "*4*3*5*2*414*205*5#"}, EncodeCase{"1234", "1234#"},
                    EncodeCase{"12*34", "1234#"}, EncodeCase{"", "#"}, EncodeCase{"U-", "*1*3#"},
                    // Characters outside the table vanish: "#", lower case, 8-bit bytes.
                    EncodeCase{"1#u\xe9"
                               "2",
                               "12#"},
                    // 31 spaces encode to 62 keys; the cut to 32 takes the "#" with it.
                    EncodeCase{std::string(31, ' '), "*2*2*2*2*2*2*2*2*2*2*2*2*2*2*2*2"},
                    // 31 keys and the "#" fit exactly.
                    EncodeCase{std::string(31, '7'), std::string(31, '7') + "#"},
                    // Text after an embedded zero is not part of the message.
                    EncodeCase{std::string("12\0"
                                           "34",
                                           5),
                               "12#"}));

// Encoding is not idempotent: the space becomes *2, and a second pass loses the star but keeps its
// 2. This plain test may share the name EncodeTest because the table's cases register under
// Cases/EncodeTest.
TEST(EncodeTest, SecondEncodingDropsTheStarsAndEndsAgain) {
    const std::string once = EncodeKeypad("12 34");
    EXPECT_EQ(once, "12*234#");
    EXPECT_EQ(EncodeKeypad(once), "12234#");
}

TEST(DialStringTest, JoinsEveryFieldInDialOrderWithNothingBetween) {
    DialFields f;
    f.dialPrefix = "ATDT";
    f.accessDigit = "9";
    f.wait0 = ",";
    f.accessNumber = "18005551212";
    f.wait1 = ",,";
    f.cardNumber = "4111222233334444";
    f.cardPin = "7788";
    f.wait2 = ",,,";
    f.number = "5550100";
    f.wait3 = ",,,,";
    EXPECT_EQ(JoinDialString(f, "1234#"),
              "ATDT9,18005551212,,41112222333344447788,,,5550100,,,,1234#");
}

// Joining neither filters nor changes case, unlike the keypad encoding. Default fields add
// nothing.
TEST(DialStringTest, DialsFieldsUnchangedAndSkipsEmptyOnes) {
    DialFields f;
    f.dialPrefix = "atm1dt";
    f.number = "W 555-0100!";
    EXPECT_EQ(JoinDialString(f, ""), "atm1dtW 555-0100!");
    EXPECT_EQ(JoinDialString({}, "#"), "#");
}

// The defaults with pager number 5550100 and a ring at 14:05.
DialFields DefaultFields() {
    DialFields f;
    f.dialPrefix = "ATM1DT";
    f.number = "5550100";
    f.wait3 = ",,,,,";
    return f;
}

// Initialized before main, in this order.
const std::string kWithTone = JoinDialString(DefaultFields(), EncodeKeypad("[14 05]"));
const std::string kWithoutTone = JoinDialString(DefaultFields(), EncodeKeypad("[-] [14 05]"));

TEST(DialStringTest, RingExampleDialStrings) {
    EXPECT_EQ(kWithTone, "ATM1DT5550100,,,,,*414*205*5#");
    EXPECT_EQ(kWithoutTone, "ATM1DT5550100,,,,,*4*3*5*2*414*205*5#");
}

// The timings are, in order, seconds per comma, milliseconds per tone and seconds of dial-tone
// wait.
struct EstimateCase {
    const char* name;
    DialTimings timings;
    std::string dial;
    int32_t seconds;
};

void PrintTo(const EstimateCase& c, std::ostream* os) {
    *os << c.name;
}

class EstimateTest : public testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateTest, AddsTonesPausesAndDialToneWait) {
    const EstimateCase& c = GetParam();
    EXPECT_EQ(EstimateDialSeconds(c.timings, c.dial), c.seconds);
}

// Each result is the total in whole seconds plus a fixed 4: 13995 ms gives 13 + 4 = 17. For -1999
// ms, truncation gives -1 + 4 = 3, where rounding down would give 2. The lambda turns each name
// into part of the test's name, so names must be unique and plain letters or digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, EstimateTest,
    testing::Values(
        // 21 tones, 5 commas, dial tone: 13995 ms, the remainder dropped.
        EstimateCase{"RingWithTone", {2, 95, 2}, kWithTone, 17},
        EstimateCase{"RingWithoutTone", {2, 95, 2}, kWithoutTone, 18},
        EstimateCase{"EmptyDialString", {2, 95, 2}, "", 6},
        // A, 1 and D of the prefix are tones; T and M cost nothing.
        EstimateCase{"PrefixAlone", {0, 95, 2}, "ATM1DT", 6},
        EstimateCase{"PrefixTonesCount", {0, 1000, 0}, "ATM1DT", 7},
        EstimateCase{"LongCommaPause", {40, 95, 2}, kWithTone, 207},
        EstimateCase{"AllQueriesFailed", {0, 0, 0}, kWithoutTone, 4},
        EstimateCase{"UpperCaseToneLetters", {0, 1000, 0}, "ABCD", 8},
        EstimateCase{"LowerCaseToneLetters", {0, 1000, 0}, "abcd", 8},
        EstimateCase{"OtherCharactersFree", {0, 1000, 0}, "EeTtWw !;()-\xff", 4},
        EstimateCase{"StarsAndHashes", {0, 1000, 0}, "*#*#", 8},
        // Division truncates toward zero, also for a negative register value.
        EstimateCase{"NegativeTruncatesTowardZero", {0, -1999, 0}, "1", 3},
        // The largest values a register query returns, on the longest dial
        // string the fields can hold: still exact.
        EstimateCase{"LargestRegistersLongestString",
                     {999, 999, 999},
                     std::string(10, '1') + std::string(9 * 32, ',') + std::string(32, '2'),
                     999 * 42 / 1000 + 9 * 32 * 999 + 999 + 4}),
    [](const testing::TestParamInfo<EstimateCase>& test) { return test.param.name; });

}  // namespace
