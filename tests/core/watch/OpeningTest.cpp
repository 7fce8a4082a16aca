/*
 * Checks how a line is opened and closed, using a fake port, clock and PIN store and an engine
 * over a temporary INI file. BeginOpening attaches the port, loads the settings again and returns
 * whether a card PIN has to be asked for; FinishOpening then takes the answer, opens the port and
 * leaves the engine idle. CloseLine ends the sequence. The tests compare the port's log of
 * property changes and the texts written to it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeComm.h"
#include "FakePinStore.h"
#include "TestIni.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "watch/Opening.h"

namespace {

class OpeningTest : public testing::Test {
  protected:
    // Writes the INI text and builds the engine over it. The engine is declared after the profile
    // store and the fakes, so it is destroyed before them.
    CPageEngine& Engine(const std::string& ini) {
        m_path = WriteTestIni("opening", ini);
        m_profile = std::make_unique<CProfileStore>(m_path);
        m_engine = std::make_unique<CPageEngine>(*m_profile, m_pins, m_clock);
        return *m_engine;
    }
    void TearDown() override {
        // The path stays empty in a test that never calls Engine().
        if (!m_path.empty())
            std::filesystem::remove(m_path);
    }

    // The clock comes first because the port is built on it, and the modem on the port.
    FakeClock m_clock{9, 30, 0};
    FakeComm m_comm{m_clock};
    EchoingModem m_modem{m_comm};
    FakePinStore m_pins;

  private:
    std::string m_path;
    std::unique_ptr<CProfileStore> m_profile;
    std::unique_ptr<CPageEngine> m_engine;
};

TEST_F(OpeningTest, OpensThePortInItsOrderAndEndsIdle) {
    CPageEngine& engine = Engine("[Tarvox]\nCommPort=3\n");
    EXPECT_FALSE(BeginOpening(engine, &m_comm));
    EXPECT_TRUE(engine.IsActive()) << "comm events are ignored while opening";
    EXPECT_EQ(engine.m_pComm, &m_comm);
    // The port is left untouched until the PIN question is settled.
    EXPECT_TRUE(m_comm.PropertyLog().empty());

    FinishOpening(engine, std::nullopt);
    // The whole log is compared, so order counts: the port is chosen and closed first, and opened
    // only after InputLen is set.
    EXPECT_EQ(m_comm.PropertyLog(),
              (std::vector<std::string>{"CommPort=3", "PortOpen=0", "InputLen=0", "PortOpen=1"}));
    EXPECT_FALSE(engine.IsActive());
    EXPECT_TRUE(m_comm.WrittenTexts().empty()) << "opening sends nothing to the modem";
}

TEST_F(OpeningTest, AttachingLoadsTheSettingsAgain) {
    CPageEngine& engine = Engine("[Tarvox]\nNumber=5550100\n");
    // Differs from the INI value, so the check can pass only if attaching reads the number again.
    engine.m_szNumber = "changed";
    BeginOpening(engine, &m_comm);
    EXPECT_EQ(engine.m_szNumber, "5550100");
}

// A stored value of nullopt means no PIN entry, while "" is an entry that is empty; both count as
// missing.
struct PinCase {
    std::optional<std::string> stored;
    const char* cardNumber;
    bool asks;
};

// GoogleTest calls this to show the parameter in its messages.
void PrintTo(const PinCase& c, std::ostream* os) {
    *os << "stored " << (c.stored ? "'" + *c.stored + "'" : "none") << ", card '" << c.cardNumber
        << "'";
}

class PinDecisionTest : public OpeningTest, public testing::WithParamInterface<PinCase> {};

TEST_P(PinDecisionTest, AsksOnlyForAMissingPinOfACard) {
    const PinCase& c = GetParam();
    // Set before the engine exists, so the PIN is in place whenever the engine looks for it.
    m_pins.m_pin = c.stored;
    CPageEngine& engine = Engine(std::string("[Tarvox]\nCreditCardNumber=") + c.cardNumber + "\n");
    EXPECT_EQ(BeginOpening(engine, &m_comm), c.asks);
}

// The prompt needs both a card number and a missing PIN: "2468" with a card does not ask, and
// neither does no PIN without a card.
INSTANTIATE_TEST_SUITE_P(Cases, PinDecisionTest,
                         testing::Values(PinCase{std::nullopt, "4111222233334444", true},
                                         PinCase{"", "4111222233334444", true},
                                         PinCase{"2468", "4111222233334444", false},
                                         PinCase{std::nullopt, "", false},
                                         PinCase{"2468", "", false}));

TEST_F(OpeningTest, TheAnsweredPinGoesIntoThisOpeningOnly) {
    CPageEngine& engine = Engine("[Tarvox]\nCreditCardNumber=4111\n");
    ASSERT_TRUE(BeginOpening(engine, &m_comm));
    FinishOpening(engine, "2468");
    EXPECT_EQ(engine.m_szCardPin, "2468");
    EXPECT_EQ(m_pins.m_pin, std::nullopt) << "the PIN is not stored";

    // A dismissed prompt leaves the PIN empty.
    ASSERT_TRUE(BeginOpening(engine, &m_comm));
    // This second opening asked again although the first was answered, and the empty answer
    // replaces "2468".
    FinishOpening(engine, "");
    EXPECT_EQ(engine.m_szCardPin, "");
}

TEST_F(OpeningTest, CloseResetsTheModemThenClosesThePort) {
    CPageEngine& engine = Engine("[Tarvox]\n");
    BeginOpening(engine, &m_comm);
    FinishOpening(engine, std::nullopt);
    CloseLine(engine);
    // Opening writes nothing, so the reset is the only text in the log.
    EXPECT_EQ(m_comm.WrittenTexts(), std::vector<std::string>{"ATZ\r"});
    EXPECT_EQ(m_comm.PropertyLog().back(), "PortOpen=0");
    EXPECT_FALSE(m_comm.PortOpen());
}

TEST_F(OpeningTest, CloseOfAPortThatIsNotOpenSendsNothing) {
    CPageEngine& engine = Engine("[Tarvox]\n");
    // FinishOpening is left out on purpose, so the port was never opened. CloseLine still sets
    // PortOpen=0 but skips the reset.
    BeginOpening(engine, &m_comm);
    const int64_t before = m_clock.Elapsed();
    CloseLine(engine);
    EXPECT_TRUE(m_comm.WrittenTexts().empty());
    EXPECT_EQ(m_comm.PropertyLog(), std::vector<std::string>{"PortOpen=0"});
    EXPECT_EQ(m_clock.Elapsed(), before) << "no reply is waited for";
}

}  // namespace
