// Which calls page: whole cycles, from the comm event to the end of the
// wait, on the simulator's interpreter and a fake clock, with NeverPage,
// PageOnly and [Names] in the settings file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Drives the paging engine against a simulated modem and a hand-moved clock, then checks what was
// written to the line, what was said and what the history file kept. The recorder sits between
// them: the engine reports to it through m_pEvents, and the tests hand it the caller reports that
// a line would bring. Nothing runs by itself, so a test moves the clock first and then delivers
// the tick. Two tests run the full cycle through CWatchCycle with Screen as both its display and
// its timers; the other two call the engine's dial step directly. Each case has its own settings
// file and history folder, so no event leaks into the next.
class Screen : public CWatchDisplay, public CWatchTimers {
  public:
    void ShowTexts(const std::string& s, const std::string&, const std::string&) override {
        // A text equal to the last one is dropped, so hundreds of ticks showing one status leave
        // one entry and the tests can compare the whole sequence.
        if (statuses.empty() || statuses.back() != s)
            statuses.push_back(s);
    }
    // Only notes the id: no timer fires from here, which is why the tests call OnTimer themselves.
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
    // One entry per call, with the text whole, so a test can look for "ATH0\r" by equality instead
    // of searching a stream of characters.
    void SetOutput(const std::string& text) override {
        written.push_back(text);
        SimulatedComm::SetOutput(text);
    }
    std::vector<std::string> written;
};

struct RuleCase {
    // Not just a label: a name that starts with "Call Minder Only" also turns that setting on in
    // the first test, so renaming such a case changes what it tests.
    const char* name;
    // Each line needs its own line end, since the [Names] section is appended straight after.
    const char* lumido;  // lines of [Lumido]
    // Empty means that no report is delivered at all, which differs from a withheld number: that
    // one is a report with "P" in it.
    std::optional<CallerIdReport> caller;
    // False stands for voice mail waiting: the history must then say "waiting", and "none"
    // otherwise.
    bool dialTone;
    bool paged;
    const char* notPaged;  // the reason said and kept; empty when none
};

// Opens a section of its own, so it has to come last in the file; rule lines placed after it would
// land in [Names]. The second entry is written with punctuation and must still name the bare
// digits 18005550199.
const char* const kNames = "[Names]\n5551234=Office\n+1 (800) 555-0199=Pharmacy\n";

TEST(CallerRulesCycle, HeldBackPagesRunTheCycleAsAnyOtherAndSayWhy) {
    const CallerIdReport office{"1224", "1200", "5551234", "ACME"};
    const CallerIdReport pharmacy{"1224", "1200", "18005550199", ""};
    // Ten digits that end with the seven of the Office entry, so the entry has to match by its
    // ending and not by equality.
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
    // Lives outside the loop because the cases are compared with each other. The first case of
    // each kind sets the tick and later ones must meet it: "no rules", which pages, sets it for a
    // dial tone, and "withheld in NeverPage", which does not, sets it for voice mail.
    std::optional<int> hangUpTick[2];  // with voice mail, with a dial tone
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        const bool minder = std::string(c.name).rfind("Call Minder Only", 0) == 0;
        // CallMinderOnly has to stand before the [Lumido] line to belong to [Tarvox].
        const std::string ini = WriteTestIni("rules", std::string("[Tarvox]\nNumber=5550100\n") +
                                                          (minder ? "CallMinderOnly=1\n" : "") +
                                                          "[Lumido]\n" + c.lumido + kNames);
        const std::string dir = testing::TempDir() + "rules_XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a buffer it can change.
        std::string made = dir;
        ASSERT_NE(::mkdtemp(made.data()), nullptr);
        const std::string historyPath = made + "/history";

        FakeClock clock{12, 0, 0};
        CHayesModem modem;
        // Set before the cycle begins, as the probe's finding decides the voicemail event and,
        // with Call Minder Only, whether a page goes out.
        modem.SetDialTone(c.dialTone);
        std::vector<std::string> pages;
        modem.onPage = [&](const std::string& p) { pages.push_back(p); };
        WrittenComm comm(clock, modem);
        // A reference, not a copy: it keeps growing as the cycle writes.
        const std::vector<std::string>& commands = comm.written;
        CProfileStore profile(ini);
        FakePinStore pins;
        CPageEngine engine(profile, pins, clock);
        (void)engine.AttachComm(&comm);
        std::vector<std::string> notices;
        CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(historyPath),
                               [&](const std::string& n) { notices.push_back(n); });
        // Must be in place before the first event, or the start of the cycle would be missing from
        // the history.
        engine.m_pEvents = &recorder;
        Screen screen;
        CWatchCycle cycle(engine, screen, screen);

        cycle.OnCommEvent();
        recorder.CycleStarted();
        // Without a report nothing in this test ends the report window either, so the unknown
        // caller's call event has to come from the cycle's own progress, and still ahead of the
        // probe.
        if (c.caller)
            recorder.Caller(*c.caller);
        for (int i = 0; i < 299; ++i) {
            clock.Pass(1000);
            cycle.OnTimer(CWatchCycle::kDialTimer);
        }
        EXPECT_EQ(screen.statuses.back(), CWatchCycle::kDialed);
        // Marks where the wait begins, so that a hang-up written up to the dial step is not taken
        // for the one that ends the wait.
        const std::size_t commandsAtDial = commands.size();
        std::optional<int> hungUpAt;
        // Counts from 1, so hungUpAt is the number of wait ticks delivered when the first hang-up
        // was seen.
        for (int i = 1; i <= 299; ++i) {
            clock.Pass(1000);
            cycle.OnTimer(CWatchCycle::kWaitTimer);
            if (!hungUpAt &&
                std::find(commands.begin() + static_cast<std::ptrdiff_t>(commandsAtDial),
                          commands.end(), "ATH0\r") != commands.end())
                hungUpAt = i;
        }
        // The same three texts are expected whether or not a page went out: a page held back does
        // not show in the status.
        EXPECT_EQ(screen.statuses,
                  (std::vector<std::string>{CWatchCycle::kRinging, CWatchCycle::kDialed,
                                            CWatchCycle::kWaitingForCalls}));
        EXPECT_FALSE(engine.IsActive());

        EXPECT_EQ(pages.size(), c.paged ? 1u : 0u);
        // Counted on the written commands as well as on the pages received: a page held back must
        // never be dialled, not merely fail to arrive. Only the start is compared, so whatever
        // follows the number does not matter.
        const auto dialled = std::count_if(commands.begin(), commands.end(), [](const auto& w) {
            return w.rfind("ATM1DT5550100", 0) == 0;
        });
        EXPECT_EQ(dialled, c.paged ? 1 : 0);
        // The line's timing is the same whoever called: the probe and the
        // register queries run, and the hang-up comes on the same tick.
        for (const char* asked : {"ATX4DT\r", "ATS8?\r", "ATS11?\r", "ATS6?\r"})
            EXPECT_NE(std::find(commands.begin(), commands.end(), asked), commands.end()) << asked;
        ASSERT_TRUE(hungUpAt.has_value());
        // A reference into the array, so the assignment below is kept for the later cases.
        std::optional<int>& same = hangUpTick[c.dialTone ? 1 : 0];
        if (!same)
            same = hungUpAt;
        EXPECT_EQ(*hungUpAt, *same);

        const std::string notPaged = c.notPaged;
        const auto said = std::find(notices.begin(), notices.end(), "Not paged: " + notPaged);
        EXPECT_EQ(said != notices.end(), !notPaged.empty()) << testing::PrintToString(notices);
        // The search above looks for one exact text; here no notice may even begin with "Not
        // paged". This covers Call Minder Only with a dial tone, where nothing is paged and yet
        // nothing is said.
        if (notPaged.empty()) {
            for (const std::string& n : notices)
                EXPECT_EQ(n.rfind("Not paged", 0), std::string::npos) << n;
        }
        std::vector<HistoryEvent> events;
        ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(historyPath, 0, &events), true));
        const auto page = std::find_if(events.begin(), events.end(),
                                       [](const HistoryEvent& e) { return e.kind == "page"; });
        ASSERT_NE(page, events.end());
        EXPECT_EQ(page->Field("sent"), c.paged ? "yes" : "no");
        // Sent "no" with an empty reason is a valid pair: that is the page held back by Call
        // Minder Only.
        EXPECT_EQ(page->Field("notpaged"), notPaged);
        if (!notPaged.empty()) {
            EXPECT_NE(history::Details(*page).find("not paged: " + notPaged), std::string::npos)
                << history::Details(*page);
        }
        // One call event for the cycle, reported or not, and every event of
        // the cycle names the rule that holds its caller back.
        const std::string held = notPaged.find("in NeverPage") != std::string::npos  ? "NeverPage"
                                 : notPaged.find("in PageOnly") != std::string::npos ? "PageOnly"
                                                                                     : "";
        std::vector<std::string> kinds;
        for (const HistoryEvent& e : events) {
            kinds.push_back(e.kind);
            // The rule is worked out from the expected reason: "5550000 is not in PageOnly" gives
            // PageOnly. With no reason the field must be empty. Other kinds of event are not
            // checked for it.
            if (e.kind == "call" || e.kind == "voicemail" || e.kind == "page") {
                EXPECT_EQ(e.Field("held"), held) << e.kind;
            }
        }
        // Compared in full and in order, so a second call event or a missing probe fails. A result
        // follows only a page that was dialled.
        std::vector<std::string> want{"ring", "call", "probe", "voicemail", "page"};
        if (c.paged)
            want.emplace_back("result");
        EXPECT_EQ(kinds, want);
        // The fixed places follow from the order above: 1 is the call, 3 the voice mail. A
        // withheld number counts as reported, so its field is empty too.
        EXPECT_EQ(events[1].Field("callerid"), c.caller ? "" : "none");
        EXPECT_EQ(events[3].Field("voicemail"), c.dialTone ? "none" : "waiting");
        std::filesystem::remove_all(made);
        std::filesystem::remove(ini);
    }
}

// The alias is shown and kept beside the modem's own name; the page keeps
// the digits.
TEST(CallerRulesCycle, TheNameForTheNumberIsShownAndKeptAndThePageStaysDigits) {
    // CallerIdInPage puts the caller's number in the page, which lets the test see that the digits
    // go out and not "Office".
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
    // Reported before the start, unlike in the first test, so the call event comes ahead of the
    // ring event and the ring's details can already name the caller.
    recorder.Caller({"1224", "1200", "15551234", "ACME"});
    recorder.CycleStarted();
    // A second report in the same cycle replaces the first for the page: 5551234 is sent, not
    // 15551234.
    recorder.Caller({"1224", "1200", "5551234", ""});
    // Jumps to the end of the countdown, so that a single DialTick reaches the dial step without
    // 299 ticks before it.
    engine.m_nDialTicks = 299;
    ASSERT_EQ(engine.DialTick(), 0);
    clock.Pass(60'000);
    // The count itself is not used; the call is made for its effect on the simulated line after
    // the minute has passed.
    comm.InBufferCount();

    // 15551234 has 8 digits and ends with the entry's 7.
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[0], "Call from Office (15551234, ACME)");
    // This report has no name from the modem, so only the number stands in the brackets.
    EXPECT_EQ(notices[1], "Call from Office (5551234)");
    EXPECT_EQ(pages, std::vector<std::string>{"[12 00] 5551234"});
    std::vector<HistoryEvent> events;
    ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(dir + "/history", 0, &events), true));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "call");
    EXPECT_EQ(events[0].Field("name"), "ACME");
    EXPECT_EQ(events[0].Field("alias"), "Office");
    EXPECT_EQ(history::Details(events[0]), "Office (15551234, ACME)");
    EXPECT_EQ(events[1].kind, "ring");
    EXPECT_EQ(history::Details(events[1]),
              "from Office (15551234, ACME): the countdown to the page started");
    std::filesystem::remove_all(dir);
    std::filesystem::remove(ini);
}

// With no pager number nothing is dialled: the probe still tells voice
// mail, unless Probe=0 leaves the line alone; a Test Dial is not sent.
TEST(CallerRulesCycle, WithNoPagerNumberCallsAndVoiceMailAreReportedAndNothingIsDialled) {
    struct Case {
        const char* name;
        const char* ini;
        // Whether the cycle is expected to probe. Probe=0 counts only where there is no pager
        // number, as the third case shows.
        bool probes;
    };
    const Case cases[] = {
        {"the probe runs", "[Tarvox]\n", true},
        {"the line left alone", "[Tarvox]\n[Lumido]\nProbe=0\n", false},
        {"Probe=0 with a pager number probes and pages",
         "[Tarvox]\nNumber=5550100\n[Lumido]\nProbe=0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken from the settings text itself, so a case cannot state one thing and configure
        // another.
        const bool pager = std::string(c.ini).find("Number=") != std::string::npos;
        const std::string ini = WriteTestIni("nopager", c.ini);
        std::string dir = testing::TempDir() + "nopager_XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        FakeClock clock{12, 0, 0};
        CHayesModem modem;
        modem.SetDialTone(false);
        WrittenComm comm(clock, modem);
        CProfileStore profile(ini);
        FakePinStore pins;
        CPageEngine engine(profile, pins, clock);
        (void)engine.AttachComm(&comm);
        std::vector<std::string> notices;
        CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(dir + "/history"),
                               [&](const std::string& n) { notices.push_back(n); });
        engine.m_pEvents = &recorder;
        Screen screen;
        CWatchCycle cycle(engine, screen, screen);
        cycle.OnCommEvent();
        recorder.CycleStarted();
        recorder.Caller({"1224", "1200", "5551234", "ACME"});
        for (int i = 0; i < 299; ++i) {
            clock.Pass(1000);
            cycle.OnTimer(CWatchCycle::kDialTimer);
        }
        for (int i = 0; i < 299; ++i) {
            clock.Pass(1000);
            cycle.OnTimer(CWatchCycle::kWaitTimer);
        }
        EXPECT_FALSE(engine.IsActive());
        // Taken before the Test Dial, so that anything it writes shows as growth.
        const std::size_t afterCycle = comm.written.size();
        cycle.OnTestDial();
        const std::vector<std::string>& w = comm.written;
        // Looks at the whole log at the time it is called, so the counts below include the Test
        // Dial.
        const auto sent = [&w](const char* start) {
            return std::count_if(w.begin(), w.end(),
                                 [start](const std::string& t) { return t.rfind(start, 0) == 0; });
        };
        // With a pager number both counts are 2 over the cycle and the Test Dial together. Without
        // one there is a single probe and no page, or nothing whatever with Probe=0.
        EXPECT_EQ(sent("ATX4DT"), (c.probes ? 1 : 0) + (pager ? 1 : 0));
        EXPECT_EQ(sent("ATM1DT"), pager ? 2 : 0);
        if (!c.probes) {
            // Not a single command: no probe, no estimate, no hang-up.
            EXPECT_TRUE(w.empty()) << testing::PrintToString(w);
        }
        if (!pager) {
            EXPECT_EQ(w.size(), afterCycle) << "a Test Dial with no number dials nothing";
        }

        std::vector<HistoryEvent> events;
        ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(dir + "/history", 0, &events), true));
        std::vector<std::string> kinds;
        kinds.reserve(events.size());
        for (const HistoryEvent& e : events)
            kinds.push_back(e.kind);
        std::vector<std::string> want{"ring", "call"};
        if (c.probes)
            want.insert(want.end(), {"probe", "voicemail"});
        // The page event is written even when there is no number to dial; it then carries the
        // reason.
        want.emplace_back("page");
        if (pager)
            want.insert(want.end(), {"result", "test-dial"});
        else
            want.emplace_back("test-dial");
        // Drops events after the expected ones. The smaller size is used because growing a short
        // list would pad it with empty kinds.
        kinds.resize(std::min(kinds.size(), want.size()));
        EXPECT_EQ(kinds, want);
        for (const HistoryEvent& e : events) {
            if (e.kind == "voicemail") {
                EXPECT_EQ(e.Field("voicemail"), "waiting");
            }
            if (e.kind == "page" && !pager) {
                EXPECT_EQ(e.Field("sent"), "no");
                EXPECT_EQ(e.Field("notpaged"), "no pager number");
            }
            if (e.kind == "test-dial" && !pager) {
                EXPECT_EQ(e.Field("reason"), "no pager number");
            }
        }
        std::filesystem::remove_all(dir);
        std::filesystem::remove(ini);
    }
}

// One call event per call: the report when one comes before or after the
// cycle's start, otherwise an unknown caller's once the report window is
// over or the dial step comes first, and never a second one.
TEST(CallerRulesCycle, EachCallHasOneCallEvent) {
    enum class When { BeforeStart, AfterStart, WindowOver, DialStep };
    const struct {
        const char* name;
        When when;
    } cases[] = {{"report before the start", When::BeforeStart},
                 {"report after the start", When::AfterStart},
                 {"no report, the window over", When::WindowOver},
                 {"no report, the dial step first", When::DialStep}};
    const CallerIdReport office{"1224", "1200", "5551234", "ACME"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini = WriteTestIni("onecall", "[Tarvox]\nNumber=5550100\n");
        std::string dir = testing::TempDir() + "onecall_XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        FakeClock clock{12, 0, 0};
        CHayesModem modem;
        SimulatedComm comm(clock, modem);
        CProfileStore profile(ini);
        FakePinStore pins;
        CPageEngine engine(profile, pins, clock);
        (void)engine.AttachComm(&comm);
        CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(dir + "/history"),
                               nullptr);
        engine.m_pEvents = &recorder;
        if (c.when == When::BeforeStart)
            recorder.Caller(office);
        recorder.CycleStarted();
        if (c.when == When::AfterStart)
            recorder.Caller(office);
        if (c.when != When::DialStep)
            recorder.CallerWindowOver();
        recorder.CallerWindowOver();
        // Goes straight to the dial step, which brings the probe's events that the order check at
        // the end needs.
        engine.m_nDialTicks = 299;
        ASSERT_EQ(engine.DialTick(), 0);
        // Once more after the dial step: a window that ends late must not add a second call event.
        recorder.CallerWindowOver();

        std::vector<HistoryEvent> events;
        ASSERT_TRUE(SucceededWith(CHistoryFile::ReadLast(dir + "/history", 0, &events), true));
        std::vector<HistoryEvent> calls;
        std::copy_if(events.begin(), events.end(), std::back_inserter(calls),
                     [](const HistoryEvent& e) { return e.kind == "call"; });
        ASSERT_EQ(calls.size(), 1u);
        const bool reported = c.when == When::BeforeStart || c.when == When::AfterStart;
        // An unknown caller's event has an empty number and says "none"; a reported one is the
        // other way round.
        EXPECT_EQ(calls[0].Field("number"), reported ? "5551234" : "");
        EXPECT_EQ(calls[0].Field("callerid"), reported ? "" : "none");
        // The call comes before the probe's events.
        const auto at = [&](const char* kind) {
            return std::find_if(events.begin(), events.end(),
                                [kind](const HistoryEvent& e) { return e.kind == kind; });
        };
        // Iterators into the same vector compare by position, so a smaller one means an earlier
        // event.
        EXPECT_LT(at("call"), at("probe"));
        std::filesystem::remove_all(dir);
        std::filesystem::remove(ini);
    }
}

}  // namespace
