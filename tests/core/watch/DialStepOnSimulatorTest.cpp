// The dial step against the simulator's command interpreter on a fake clock:
// the modem's own answers and timing, for each firmware it can play.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakePinStore.h"
#include "SimulatedComm.h"
#include "TestIni.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "sim/HayesModem.h"

namespace {

struct Case {
    const char* name;
    CHayesModem::Firmware firmware;
    bool dialTone;
};

TEST(DialStepOnSimulator, ThePageReachesThePagerOnEveryFirmware) {
    // The strict firmware stays off-hook after the probe's dial when the
    // line has its dial tone, and refuses any dial until the line is put back.
    const Case cases[] = {
        {"classic, dial tone", CHayesModem::Firmware::Classic(), true},
        {"classic, voice mail waiting", CHayesModem::Firmware::Classic(), false},
        {"strict, dial tone", CHayesModem::Firmware::Strict(), true},
        {"strict, voice mail waiting", CHayesModem::Firmware::Strict(), false},
    };
    const std::string ini = WriteTestIni("watch", "[Tarvox]\nNumber=5550100\n");
    const std::regex header(R"(^(\[-\] )?\[12 0[5-6]\]$)");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock{12, 0, 0};
        CHayesModem modem;
        modem.SetFirmware(c.firmware);
        modem.SetDialTone(c.dialTone);
        std::vector<std::string> heard, pages;
        int64_t dialledAt = -1, pagedAt = -1;
        modem.onCommandLine = [&](const std::string& line) { heard.push_back(line); };
        modem.onDial = [&](const std::string& number) {
            if (number != "T")  // the probe's dial
                dialledAt = clock.Elapsed();
        };
        modem.onPage = [&](const std::string& page) {
            pages.push_back(page);
            pagedAt = clock.Elapsed();
        };
        SimulatedComm comm(clock, modem);

        CProfileStore profile(ini);
        FakePinStore pins;
        CPageEngine engine(profile, pins, clock);
        (void)engine.AttachComm(&comm);
        clock.Pass(299'000);  // the countdown
        engine.m_nDialTicks = 299;
        ASSERT_EQ(engine.DialTick(), 0);

        ASSERT_FALSE(heard.empty());
        const std::string dial = heard.back();
        heard.pop_back();
        EXPECT_EQ(heard, (std::vector<std::string>{"ATX4DT", "ATH0", "ATS8?", "ATS11?", "ATS6?"}));
        EXPECT_EQ(dial.rfind("ATM1DT5550100,,,,,", 0), 0u) << dial;
        if (dialledAt < 0) {
            ADD_FAILURE() << "the modem refused the dial";
            continue;
        }

        // The wait: the page has to be through before the estimate runs out
        // and the cycle hangs up.
        ASSERT_GT(engine.m_lDialSecs, 0);
        clock.Pass(dialledAt + engine.m_lDialSecs * 1000 - clock.Elapsed());
        comm.InBufferCount();
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_LE(pagedAt, dialledAt + engine.m_lDialSecs * 1000);
        EXPECT_TRUE(std::regex_match(pages[0], header)) << pages[0];
        EXPECT_EQ(pages[0].rfind("[-] ", 0) == 0, !c.dialTone) << pages[0];
    }
    std::filesystem::remove(ini);
}

}  // namespace
