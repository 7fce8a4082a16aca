/*
 * Checks how the engine gets from a ring to the text it dials: the time header, the message
 * encoded as telephone keys, the dial string and the estimated dialling time. The fixture's Load
 * writes an INI file and builds an engine over it, so what the engine must load, such as a PIN, is
 * set before Load, and a test's own message after it. Encoding works in place on m_szMessage,
 * which ends the dial string, so a second build starts from what the first one left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeComm.h"
#include "FakePinStore.h"
#include "TestIni.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"

namespace {

// An engine over its own INI file, an in-memory PIN store, a fake clock and a
// scripted port, attached the way the monitor attaches its port.
class PageEngineTest : public testing::Test {
  protected:
    // AttachComm loads the settings again with the port in place. A test calls Load before
    // Engine(), which dereferences a null pointer until then.
    void Load(const std::string& ini) {
        m_path = WriteTestIni("page", ini);
        m_profile = std::make_unique<CProfileStore>(m_path);
        m_engine = std::make_unique<CPageEngine>(*m_profile, m_pins, m_clock);
        (void)m_engine->AttachComm(&m_comm);
    }
    void TearDown() override {
        if (!m_path.empty())
            std::filesystem::remove(m_path);
    }

    CPageEngine& Engine() { return *m_engine; }

    // Declared before m_comm, which is constructed from it: members are initialised in the order
    // of their declaration.
    FakeClock m_clock{14, 5, 0};
    FakeComm m_comm{m_clock};
    FakePinStore m_pins;

  private:
    std::string m_path;
    std::unique_ptr<CProfileStore> m_profile;
    std::unique_ptr<CPageEngine> m_engine;
};

// With probe 1 the header is the bare time; with probe 0 it has "[-] " in front.
struct HeaderCase {
    int hour, minute, second;
    int16_t probe;
    const char* header;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.hour << ':' << c.minute << ':' << c.second << " probe " << c.probe;
}

class MakeHeaderTest : public PageEngineTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(MakeHeaderTest, KeepsTheMinuteReadBeforeTheDrain) {
    const HeaderCase& c = GetParam();
    Load("[Tarvox]\n");
    // From 14:05:59 the chatter comes at 14:06:01, yet the header must still say 05; 23:59:59 does
    // the same across midnight.
    m_clock.Set(c.hour, c.minute, c.second);
    // Modem chatter that comes in 2.5 s later: the drain waits for it,
    // takes it and ends after the minute has turned at 14:05:59.
    m_comm.ArriveAfter(2500, "\r\nRING\r\n");

    EXPECT_EQ(Engine().MakeHeader(c.probe), c.header);
    EXPECT_EQ(m_comm.Pending(), "");
    EXPECT_GE(m_clock.Elapsed(), 2500);
    EXPECT_TRUE(m_comm.Writes().empty());
    EXPECT_EQ(Engine().m_szMessage, "1234");  // the record is not changed
}

INSTANTIATE_TEST_SUITE_P(Cases, MakeHeaderTest,
                         testing::Values(HeaderCase{9, 7, 0, 1, "[09 07]"},
                                         HeaderCase{0, 0, 0, 0, "[-] [00 00]"},
                                         HeaderCase{14, 5, 59, 1, "[14 05]"},
                                         HeaderCase{23, 59, 59, 0, "[-] [23 59]"}));

TEST_F(PageEngineTest, MakeHeaderGoesOnWhenTheModemStaysSilent) {
    Load("[Tarvox]\n");
    m_clock.Set(14, 5, 59);
    EXPECT_EQ(Engine().MakeHeader(1), "[14 05]");
    EXPECT_GE(m_clock.Elapsed(), 3000);  // the first-character wait ran out
}

TEST_F(PageEngineTest, EncodeMessageReplacesTheMessageInPlace) {
    Load("[Tarvox]\nMessage=12 34\n");
    ASSERT_EQ(Engine().m_szMessage, "12 34");
    Engine().EncodeMessage();
    EXPECT_EQ(Engine().m_szMessage, "12*234#");
    // Encoding twice is not the same as once: the * and # of the first pass are dropped and a new
    // # is added, so the blank that had become *2 is now a plain 2.
    Engine().EncodeMessage();
    EXPECT_EQ(Engine().m_szMessage, "12234#");

    // 31 blanks would need 62 keys and the #. The result is cut, so the closing # is lost.
    Engine().m_szMessage = std::string(31, ' ');
    Engine().EncodeMessage();
    EXPECT_EQ(Engine().m_szMessage, "*2*2*2*2*2*2*2*2*2*2*2*2*2*2*2*2");
}

struct DialCase {
    const char* header;
    const char* dial;
};

class BuildDialStringTest : public PageEngineTest, public testing::WithParamInterface<DialCase> {};

TEST_P(BuildDialStringTest, DefaultsWithAPagerNumberAndARingHeader) {
    Load("[Tarvox]\nNumber=5550100\n");
    // [ is dialled as *4, ] as *5, - as *3 and a blank as *2, so "[14 05]" becomes *4 14 *2 05 *5
    // #.
    Engine().m_szMessage = GetParam().header;
    const std::string dial = Engine().BuildDialString();
    EXPECT_EQ(dial, GetParam().dial);
    EXPECT_EQ(dial, "ATM1DT5550100,,,,," + Engine().m_szMessage.Str());  // left encoded
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildDialStringTest,
                         testing::Values(DialCase{"[14 05]", "ATM1DT5550100,,,,,*414*205*5#"},
                                         DialCase{"[-] [14 05]",
                                                  "ATM1DT5550100,,,,,*4*3*5*2*414*205*5#"}));

TEST_F(PageEngineTest, CallingCardIsDialledInOrderWithThePinAfterTheCardNumber) {
    // Must come before Load, where the engine reads the PIN store.
    m_pins.m_pin = "7788";
    Load(
        "[Tarvox]\nDialString=ATDT\nAccessDigit=9\nWait0=,\nAccessNumber=18005551212\n"
        "Wait1=,,\nCreditCardNumber=4111222233334444\nWait2=,,,\nNumber=5550100\n"
        "Wait3=,,,,\n");
    EXPECT_EQ(Engine().BuildDialString(),
              "ATDT9,18005551212,,41112222333344447788,,,5550100,,,,1234#");
    EXPECT_EQ(Engine().m_szMessage, "1234#");
}

TEST_F(PageEngineTest, SecondBuildEncodesTheKeysAgain) {
    // A test dial after a ring-driven dial finds the keys of the last page.
    Load("[Tarvox]\nNumber=5550100\n");
    Engine().m_szMessage = "[14 05]";
    Engine().BuildDialString();
    // The first build left *414*205*5# in the message; without its * and # and with a new # that
    // is 4142055#.
    EXPECT_EQ(Engine().BuildDialString(), "ATM1DT5550100,,,,,4142055#");
}

// The estimate is commas times S8, tones times S11 in milliseconds, S6 once and a fixed 4 s:
// "12,," with 1, 500 and 7 gives 2 + 1 + 7 + 4 = 14.
struct EstimateCase {
    const char* name;
    std::vector<std::pair<int, int>> registers;  // register, value; the others answer without one
    std::string dial;
    int32_t seconds;
};

void PrintTo(const EstimateCase& c, std::ostream* os) {
    *os << c.name;
}

class EstimateDialSecondsTest : public PageEngineTest,
                                public testing::WithParamInterface<EstimateCase> {};

// Fractions of a second are dropped: RingWithTone has 5 commas of 2 s and 18 tones after ATM1DT,
// 1.71 s counted as 1, so 10 + 1 + 2 + 4 = 17.
TEST_P(EstimateDialSecondsTest, QueriesTheRegistersAndStoresTheEstimate) {
    const EstimateCase& c = GetParam();
    Load("[Tarvox]\n");
    EchoingModem modem(m_comm);
    // A register the case leaves out must answer without a value, not with the modem's preset.
    for (int r : {6, 8, 11})
        modem.ForgetRegister(r);
    for (const auto& [r, value] : c.registers)
        modem.SetRegister(r, value);
    // A value no case expects, so an estimate that is returned but not stored shows up.
    Engine().m_lDialSecs = 12345;

    const int16_t result = Engine().EstimateDialSeconds(c.dial);

    EXPECT_EQ(Engine().m_lDialSecs, c.seconds);
    // In Beyond16Bits the stored 39966 comes back as 39966 - 65536 = -25570.
    EXPECT_EQ(result, static_cast<int16_t>(c.seconds));
    EXPECT_EQ(m_comm.WrittenTexts(), (std::vector<std::string>{"ATS8?\r", "ATS11?\r", "ATS6?\r"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EstimateDialSecondsTest,
    testing::Values(
        EstimateCase{
            "RingWithTone", {{8, 2}, {11, 95}, {6, 2}}, "ATM1DT5550100,,,,,*414*205*5#", 17},
        EstimateCase{"RingWithoutTone",
                     {{8, 2}, {11, 95}, {6, 2}},
                     "ATM1DT5550100,,,,,*4*3*5*2*414*205*5#",
                     18},
        EstimateCase{
            "LongCommaPause", {{8, 40}, {11, 95}, {6, 2}}, "ATM1DT5550100,,,,,*414*205*5#", 207},
        // Two tones, two pauses, one dial-tone wait: a register read into the
        // wrong place changes the sum.
        EstimateCase{"EachRegisterInItsPlace", {{8, 1}, {11, 500}, {6, 7}}, "12,,", 14},
        // Replies without a value ("OK" only) count as 0.
        EstimateCase{"NoValuesInReplies", {}, "ATM1DT5550100,,,,,*414*205*5#", 4},
        // Beyond 16 bits the stored value stays whole; the result is its
        // 16-bit conversion.
        EstimateCase{
            "Beyond16Bits", {{8, 999}, {11, 0}, {6, 2}}, std::string(40, ','), 40 * 999 + 2 + 4}),
    [](const testing::TestParamInfo<EstimateCase>& test) { return test.param.name; });

TEST_F(PageEngineTest, EstimateIsFourSecondsWhenTheModemStaysSilent) {
    Load("[Tarvox]\n");
    EXPECT_EQ(Engine().EstimateDialSeconds("ATM1DT5550100,,,,,*414*205*5#"), 4);
    EXPECT_EQ(Engine().m_lDialSecs, 4);
    EXPECT_EQ(m_comm.WrittenTexts(), (std::vector<std::string>{"ATS8?\r", "ATS11?\r", "ATS6?\r"}));
}

}  // namespace
