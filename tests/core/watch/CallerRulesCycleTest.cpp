// Which calls page: whole cycles, from the comm event to the end of the
// wait, on the simulator's interpreter and a fake clock, with NeverPage,
// PageOnly and [Names] in the settings file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakePinStore.h"
#include "ResultChecks.h"
#include "SimulatedComm.h"
#include "TestIni.h"
#include "settings/LumidoSettings.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "sim/HayesModem.h"
#include "watch/History.h"
#include "watch/LineRecorder.h"
#include "watch/WatchCycle.h"

namespace {

// One object plays both roles, so the cycle gets the same Screen twice. Its timers never fire by
// themselves: the tests call OnTimer for each tick, which keeps the run in step with the fake
// clock.
class Screen : public CWatchDisplay, public CWatchTimers {
  public:
    void ShowTexts(const std::string& s, const std::string&, const std::string&) override {
        // A status shown again without a change is dropped, so the list holds transitions and can
        // be compared whole, however often the cycle redraws.
        if (statuses.empty() || statuses.back() != s)
            statuses.push_back(s);
    }
    void StartTimer(int id) override { running.insert(id); }
    void StopTimer(int id) override { running.erase(id); }
    std::vector<std::string> statuses;
    std::set<int> running;
};

// What Lumido wrote, command by command (a dialling modem takes the
// hang-up's first key as the end of the call, so its log misses it).
class WrittenComm : public SimulatedComm {
  public:
    using SimulatedComm::SimulatedComm;
    // The text is kept exactly as written, carriage return included, which is why the checks look
    // for "ATH0\r" and not "ATH0".
    void SetOutput(const std::string& text) override {
        written.push_back(text);
        SimulatedComm::SetOutput(text);
    }
    std::vector<std::string> written;
};

struct RuleCase {
    const char* name;
    const char* lumido;  // lines of [Lumido]
    // With no value the recorder is never told of a caller, which is the unknown caller of the
    // rules.
    std::optional<CallerIdReport> caller;
    bool dialTone;
    bool paged;
    // A page can be held back with this empty: Call Minder Only with a dial tone sends nothing and
    // gives no reason about the caller.
    const char* notPaged;  // the reason said and kept; empty when none
};

// This is appended directly to the case's [Lumido] lines, so each of those must end with a newline
// or the [Names] header would run into the last rule.
const char* const kNames = "[Names]\n5551234=Office\n+1 (800) 555-0199=Pharmacy\n";

TEST(CallerRulesCycle, HeldBackPagesRunTheCycleAsAnyOtherAndSayWhy) {
    const CallerIdReport office{"1224", "1200", "5551234", "ACME"};
    // The [Names] entry is written +1 (800) 555-0199; it must match this number by its digits
    // alone.
    const CallerIdReport pharmacy{"1224", "1200", "18005550199", ""};
    // The last seven digits, 5551234, are the whole Office entry; the 001 in front must not
    // prevent the match.
    const CallerIdReport officeAbroad{"1224", "1200", "0015551234", ""};
    const CallerIdReport stranger{"1224", "1200", "5550000", "BOB"};
    const CallerIdReport withheld{"1224", "1200", "P", "P"};
    const RuleCase cases[] = {
        {"no rules", "", office, true, true, ""},
        {"blocked by its name", "NeverPage=Office\n", office, true, false,
         "5551234 (Office) is in NeverPage"},
        {"blocked by a wildcard", "NeverPage=800*, 1800*\n", pharmacy, true, false,
         "18005550199 (Pharmacy) is in NeverPage"},
        {"not in PageOnly", "PageOnly=Office 5559???\n", stranger, true, false,
         "5550000 is not in PageOnly"},
        {"in PageOnly behind a country code", "PageOnly=Office\n", officeAbroad, true, true, ""},
        {"unknown under PageOnly", "PageOnly=Office\n", std::nullopt, true, false,
         "an unknown caller is not in PageOnly"},
        {"withheld allowed by PageOnly", "PageOnly=withheld\n", withheld, true, true, ""},
        {"withheld in NeverPage", "NeverPage=withheld\n", withheld, false, false,
         "a private number is in NeverPage"},
        {"NeverPage wins over PageOnly", "PageOnly=Office\nNeverPage=555*\n", office, true, false,
         "5551234 (Office) is in NeverPage"},
        // Both must allow a page: Call Minder Only holds it back with the
        // dial tone, and says nothing of the caller.
        {"Call Minder Only, dial tone", "PageOnly=Office\n", office, true, false, ""},
        {"Call Minder Only, voice mail", "PageOnly=Office\n", office, false, true, ""},
    };
    // Kept outside the loop because cases are compared with each other: the first case of each
    // line state sets the tick and later ones must equal it. With a dial tone that first case is
    // "no rules", which does page, so held-back cycles are measured against a paged one.
    std::optional<int> hangUpTick[2];  // with voice mail, with a dial tone
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting follows from the start of the case's name, so renaming such a case changes
        // what it tests.
        const bool minder = std::string(c.name).rfind("Call Minder Only", 0) == 0;
        const std::string ini = WriteTestIni("rules", std::string("[Tarvox]\nNumber=5550100\n") +
                                                          (minder ? "CallMinderOnly=1\n" : "") +
                                                          "[Lumido]\n" + c.lumido + kNames);
        const std::string dir = testing::TempDir() + "rules_XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable string.
        std::string made = dir;
        ASSERT_NE(::mkdtemp(made.data()), nullptr);
        const std::string historyPath = made + "/history";

        FakeClock clock{12, 0, 0};
        CHayesModem modem;
        modem.SetDialTone(c.dialTone);
        std::vector<std::string> pages;
        modem.onPage = [&](const std::string& p) { pages.push_back(p); };
        WrittenComm comm(clock, modem);
        // A reference, so commands written later in the cycle show up here too.
        const std::vector<std::string>& commands = comm.written;
        CProfileStore profile(ini);
        FakePinStore pins;
        CPageEngine engine(profile, pins, clock);
        (void)engine.AttachComm(&comm);
        std::vector<std::string> notices;
        CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(historyPath),
                               [&](const std::string& n) { notices.push_back(n); });
        // Set before the comm event, so that the recorder is in place for everything the engine
        // reports during the cycle.
        engine.m_pEvents = &recorder;
        Screen screen;
        CWatchCycle cycle(engine, screen, screen);

        cycle.OnCommEvent();
        recorder.CycleStarted();
        // The report comes after the start and before the dial step, which is when the rules need
        // the caller.
        if (c.caller)
            recorder.Caller(*c.caller);
        for (int i = 0; i < 299; ++i) {
            clock.Pass(1000);
            cycle.OnTimer(CWatchCycle::kDialTimer);
        }
        // Held-back pages must show this status as well; the screen goes through the same steps
        // either way.
        EXPECT_EQ(screen.statuses.back(), CWatchCycle::kDialed);
        // Only an ATH0 written after this point counts as the hang-up. An index is kept because
        // the vector may reallocate as it grows, which would invalidate an iterator.
        const std::size_t commandsAtDial = commands.size();
        std::optional<int> hungUpAt;
        for (int i = 1; i <= 299; ++i) {
            clock.Pass(1000);
            cycle.OnTimer(CWatchCycle::kWaitTimer);
            // Once found, the tick is left alone, so it stays the first one at which the hang-up
            // was seen.
            if (!hungUpAt &&
                std::find(commands.begin() + static_cast<std::ptrdiff_t>(commandsAtDial),
                          commands.end(), "ATH0\r") != commands.end())
                hungUpAt = i;
        }
        EXPECT_EQ(screen.statuses,
                  (std::vector<std::string>{CWatchCycle::kRinging, CWatchCycle::kDialed,
                                            CWatchCycle::kWaitingForCalls}));
        EXPECT_FALSE(engine.IsActive());

        EXPECT_EQ(pages.size(), c.paged ? 1u : 0u);
        // The settings hold no credit card number, so the pager's number directly follows ATM1DT.
        // Counting also catches a page dialled twice.
        const auto dialled = std::count_if(commands.begin(), commands.end(), [](const auto& w) {
            return w.rfind("ATM1DT5550100", 0) == 0;
        });
        EXPECT_EQ(dialled, c.paged ? 1 : 0);
        // The line's timing is the same whoever called: the probe and the
        // register queries run, and the hang-up comes on the same tick.
        for (const char* asked : {"ATX4DT\r", "ATS8?\r", "ATS11?\r", "ATS6?\r"})
            EXPECT_NE(std::find(commands.begin(), commands.end(), asked), commands.end()) << asked;
        ASSERT_TRUE(hungUpAt.has_value());
        std::optional<int>& same = hangUpTick[c.dialTone ? 1 : 0];
        if (!same)
            same = hungUpAt;
        EXPECT_EQ(*hungUpAt, *same);

        const std::string notPaged = c.notPaged;
        const auto said = std::find(notices.begin(), notices.end(), "Not paged: " + notPaged);
        EXPECT_EQ(said != notices.end(), !notPaged.empty()) << testing::PrintToString(notices);
        // With no reason the search above looks for the bare prefix, which a notice carrying a
        // reason would not equal; each notice's start is therefore checked.
        if (notPaged.empty()) {
            for (const std::string& n : notices)
                EXPECT_EQ(n.rfind("Not paged", 0), std::string::npos) << n;
        }
        std::vector<HistoryEvent> events;
        ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(historyPath, 0, &events), true));
        // The record must exist even when nothing was dialled; then it says sent=no.
        const auto page = std::find_if(events.begin(), events.end(),
                                       [](const HistoryEvent& e) { return e.kind == "page"; });
        ASSERT_NE(page, events.end());
        EXPECT_EQ(page->Field("sent"), c.paged ? "yes" : "no");
        EXPECT_EQ(page->Field("notpaged"), notPaged);
        if (!notPaged.empty()) {
            EXPECT_NE(history::Details(*page).find("not paged: " + notPaged), std::string::npos)
                << history::Details(*page);
        }
        std::filesystem::remove_all(made);
        std::filesystem::remove(ini);
    }
}

// The alias is shown and kept beside the modem's own name; the page keeps
// the digits.
TEST(CallerRulesCycle, TheNameForTheNumberIsShownAndKeptAndThePageStaysDigits) {
    const std::string ini = WriteTestIni(
        "names", "[Tarvox]\nNumber=5550100\n[Lumido]\nCallerIdInPage=1\n[Names]\n5551234=Office\n");
    std::string dir = testing::TempDir() + "names_XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FakeClock clock{12, 0, 0};
    CHayesModem modem;
    std::vector<std::string> pages;
    modem.onPage = [&](const std::string& p) { pages.push_back(p); };
    SimulatedComm comm(clock, modem);
    CProfileStore profile(ini);
    FakePinStore pins;
    CPageEngine engine(profile, pins, clock);
    (void)engine.AttachComm(&comm);
    std::vector<std::string> notices;
    CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(dir + "/history"),
                           [&](const std::string& n) { notices.push_back(n); });
    engine.m_pEvents = &recorder;
    // This report precedes the start and the next one follows it: the first goes to the ring
    // record, the second to the page.
    recorder.Caller({"1224", "1200", "15551234", "ACME"});
    recorder.CycleStarted();
    recorder.Caller({"1224", "1200", "5551234", ""});
    // Puts the countdown at its end, so a single DialTick dials.
    engine.m_nDialTicks = 299;
    ASSERT_EQ(engine.DialTick(), 0);
    clock.Pass(60'000);
    comm.InBufferCount();

    // 15551234 has 8 digits and ends with the entry's 7.
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[0], "Call from Office (15551234, ACME)");
    EXPECT_EQ(notices[1], "Call from Office (5551234)");
    // The clock has not moved before the dial, hence 12 00, and the number is the later report's,
    // without the leading 1.
    EXPECT_EQ(pages, std::vector<std::string>{"[12 00] 5551234"});
    std::vector<HistoryEvent> events;
    ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(dir + "/history", 0, &events), true));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "call");
    EXPECT_EQ(events[0].Field("name"), "ACME");
    EXPECT_EQ(events[0].Field("alias"), "Office");
    EXPECT_EQ(history::Details(events[0]), "Office (15551234, ACME)");
    EXPECT_EQ(events[1].kind, "ring");
    // The ring record keeps the caller known at the start; the report that came afterwards does
    // not change it.
    EXPECT_EQ(history::Details(events[1]),
              "from Office (15551234, ACME): the countdown to the page started");
    std::filesystem::remove_all(dir);
    std::filesystem::remove(ini);
}

}  // namespace
