// The PIN store and its users when the real keyring of the test session stops
// answering (its daemon stopped with SIGSTOP): each such test waits for the
// bus to give up on the call (about 25 s), so each runs as a test of its own.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include "FakeClock.h"
#include "FakeComm.h"
#include "ResultChecks.h"
#include "StoppedKeyring.h"
#include "TempConfig.h"
#include "keyring/KeyringPinStore.h"
#include "settings/PageEngine.h"
#include "settings/PinHelper.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"
#include "watch/Opening.h"

namespace {

class KeyringStoppedTest : public TempConfigEmptyKeyringTest {
  protected:
    void SetUp() override {
        TempConfigEmptyKeyringTest::SetUp();
        ASSERT_TRUE(DefaultPinStore().Store("2468"));
    }
};

// Three answers, and "unavailable" is neither "none" nor the credential file
// (which might hold an older PIN than the keyring).
TEST_F(KeyringStoppedTest, AStoppedKeyringIsUnavailableNotNone) {
    const std::filesystem::path dir = m_root / "credentials";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "lumido-pin") << "1357\n";
    setenv("CREDENTIALS_DIRECTORY", dir.c_str(), 1);

    EXPECT_EQ(DefaultPinStore().Load(), PinAnswer::Pin("2468"));
    {
        StoppedKeyring stopped;
        ASSERT_TRUE(stopped.Stopped());
        const PinAnswer answer = DefaultPinStore().Load();
        EXPECT_EQ(answer.kind, PinAnswer::Kind::kUnavailable) << answer.pin;
        EXPECT_FALSE(answer.reason.empty());
    }
    EXPECT_EQ(DefaultPinStore().Load(), PinAnswer::Pin("2468"));
    ASSERT_TRUE(DefaultPinStore().Store(""));
    unsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_EQ(DefaultPinStore().Load(), PinAnswer::None());
}

// The monitor's opening treats a keyring that cannot be read as a missing
// PIN: it asks for one, and nothing is written.
TEST_F(KeyringStoppedTest, TheOpeningAsksForThePin) {
    WriteIni("[Tarvox]\nCreditCardNumber=123456789\n");
    CProfileStore profile(IniPath());
    FakeClock clock;
    FakeComm comm(clock);
    CPageEngine engine(profile, DefaultPinStore(), clock);
    ASSERT_EQ(engine.GetSetting("CreditCardPin"), "2468");
    {
        StoppedKeyring stopped;
        ASSERT_TRUE(stopped.Stopped());
        EXPECT_TRUE(BeginOpening(engine, &comm));
        EXPECT_EQ(engine.GetSetting("CreditCardPin"), "");
        EXPECT_EQ(engine.LoadedPin().kind, PinAnswer::Kind::kUnavailable);
    }
    EXPECT_EQ(StoredPin(), "2468");
    EXPECT_FALSE(BeginOpening(engine, &comm));
    EXPECT_EQ(engine.GetSetting("CreditCardPin"), "2468");
    EXPECT_EQ(ReadIni(), "[Tarvox]\nCreditCardNumber=123456789\n");
}

// A save whose PIN the keyring does not confirm: the file's keys, written
// first, stay written, and the failure names the PIN alone with the
// keyring's reason. (The stopped daemon may still take the PIN when it runs
// again: the bus gave up on the call, not the daemon.)
TEST_F(KeyringStoppedTest, AnUnconfirmedPinLeavesTheFileSaved) {
    CProfileStore profile(IniPath());
    FakeClock clock;
    CPageEngine engine(profile, DefaultPinStore(), clock);
    CPageEngine::SaveResult saved;
    {
        StoppedKeyring stopped;
        ASSERT_TRUE(stopped.Stopped());
        saved = engine.SetSettings({{"Number", "5550100"}, {"CreditCardPin", "1357"}});
    }
    EXPECT_TRUE(Succeeded(saved.file));
    EXPECT_FALSE(saved.pin.Ok());
    EXPECT_FALSE(DetailOf(saved.pin).empty());
    EXPECT_EQ(DetailOf(saved.pin).find("1357"), std::string::npos);
    EXPECT_EQ(ReadIni(), "[TARVOX]\nNumber=5550100\n");
}

// A question to a stalled keyring ends as soon as a stop is asked for (the
// monitor closes), in this process's store and in the helper's, which is
// killed and reaped: neither waits for the bus to give up, which would
// answer with the bus's own reason.
TEST_F(KeyringStoppedTest, AStopEndsTheWaitForAStalledKeyring) {
    CHelperPinStore helper(LUMIDO_PIN_HELPER);
    const struct {
        const char* what;
        CPinStore& store;
    } stores[] = {{"keyring", KeyringPinStore()}, {"helper", helper}};
    StoppedKeyring stopped;
    ASSERT_TRUE(stopped.Stopped());
    for (const auto& s : stores) {
        SCOPED_TRACE(s.what);
        std::stop_source stop;
        PinAnswer answer;
        std::thread asking(
            [&] { answer = s.store.LoadWithin(std::chrono::hours(1), stop.get_token()); });
        // Asked for while the question waits (or, on a slow machine, before
        // it starts: it then ends the same way).
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.request_stop();
        asking.join();
        EXPECT_EQ(answer, PinAnswer::Unavailable("no answer before the wait was ended"));
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the helper is reaped";
        EXPECT_EQ(errno, ECHILD);
    }
}

}  // namespace
