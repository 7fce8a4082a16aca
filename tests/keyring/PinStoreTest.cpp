#include "settings/PinStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "TempConfig.h"
#include "keyring/KeyringPinStore.h"
#include "settings/PinHelper.h"

namespace {

// On the real keyring of the test session, asked in this process (as the
// window program does) and through the PIN helper's process (as the monitor
// does); each test starts with no entry.
class PinStoreTest : public TempConfigEmptyKeyringTest,
                     public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        SetDefaultPinStore(std::string_view(GetParam()) == "helper" ? m_helper : KeyringPinStore());
        TempConfigEmptyKeyringTest::SetUp();
    }
    void TearDown() override {
        TempConfigEmptyKeyringTest::TearDown();
        SetDefaultPinStore(KeyringPinStore());
    }

    void WriteCredential(const std::string& text) {
        const std::filesystem::path dir = m_root / "credentials";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "lumido-pin", std::ios::binary) << text;
        setenv("CREDENTIALS_DIRECTORY", dir.c_str(), 1);
    }

    CHelperPinStore m_helper{LUMIDO_PIN_HELPER};
};

TEST_P(PinStoreTest, StoresAndLoadsThePinAsItsBytes) {
    CPinStore& pins = DefaultPinStore();
    EXPECT_EQ(StoredPin(), std::nullopt);
    for (const std::string pin :
         {"1234", "0", "98765432109876543210987654321098765", "\xe9\x80 7"}) {
        ASSERT_TRUE(pins.Store(pin));
        EXPECT_EQ(StoredPin(), pin);
    }
}

TEST_P(PinStoreTest, AnEmptyPinRemovesTheEntry) {
    CPinStore& pins = DefaultPinStore();
    ASSERT_TRUE(pins.Store("1234"));
    EXPECT_TRUE(pins.Store(""));
    EXPECT_EQ(StoredPin(), std::nullopt);
    EXPECT_TRUE(pins.Store(""));  // nothing to remove is no failure
}

TEST_P(PinStoreTest, ACredentialFileServesWhenTheKeyringHoldsNone) {
    const struct {
        const char* what;
        std::string credential;
        std::optional<std::string> keyring;
        std::optional<std::string> expected;
    } cases[] = {
        {"first line only", "4321\r\nsecond line\n", std::nullopt, "4321"},
        {"no line break", "4321", std::nullopt, "4321"},
        {"empty first line", "\n4321\n", std::nullopt, std::nullopt},
        {"keyring first", "4321\n", "1111", "1111"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCredential(c.credential);
        ASSERT_TRUE(DefaultPinStore().Store(c.keyring.value_or("")));
        EXPECT_EQ(StoredPin(), c.expected);
    }
    setenv("CREDENTIALS_DIRECTORY", (m_root / "nowhere").c_str(), 1);
    ASSERT_TRUE(DefaultPinStore().Store(""));
    EXPECT_EQ(StoredPin(), std::nullopt);
}

// The line runs on a thread of its own and the window on the main thread;
// both use the keyring, in turns, without either running an event loop.
TEST_P(PinStoreTest, WorksFromAnyThreadInTurns) {
    CPinStore& pins = DefaultPinStore();
    auto onThread = [](auto f) { std::thread(f).join(); };

    bool stored = false;
    onThread([&] { stored = pins.Store("2468").Ok(); });
    EXPECT_TRUE(stored);
    EXPECT_EQ(StoredPin(), "2468");

    std::optional<std::string> loaded;
    onThread([&] {
        loaded = StoredPin();
        stored = pins.Store("1357").Ok();
    });
    EXPECT_EQ(loaded, "2468");
    EXPECT_TRUE(stored);
    EXPECT_EQ(StoredPin(), "1357");
    ASSERT_TRUE(pins.Store("9999"));
    onThread([&] { loaded = StoredPin(); });
    EXPECT_EQ(loaded, "9999");
}

INSTANTIATE_TEST_SUITE_P(Stores, PinStoreTest, ::testing::Values("keyring", "helper"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
