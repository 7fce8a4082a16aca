// The events that a desktop announces: each comes with the sentence that the
// line also gives as its notice, and only for what it announces.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "settings/PageEngine.h"
#include "watch/LineRecorder.h"

namespace {

using Announced = std::vector<std::pair<LineEvent, std::string>>;

// Drives one recorder over its own engine and keeps notices and desktop events in separate lists,
// so a test can compare the two. Both callbacks capture this, so a copied Recorder would still
// write into the original's lists.
struct Recorder {
    Recorder()
        : recorder(engine, LumidoSettings{}, std::nullopt,
                   [this](const std::string& text) { notices.push_back(text); }) {
        recorder.SetEvents([this](LineEvent kind, const std::string& text) {
            announced.emplace_back(kind, text);
        });
    }
    CPageEngine engine{CPageEngine::PinLater{}};
    std::vector<std::string> notices;
    Announced announced;
    // Declared last because members are built in declaration order: the engine it is given and the
    // lists its callbacks fill exist before it and outlive it.
    CLineRecorder recorder;
};

// Sets only the code and the delivery flag; the other fields keep their defaults.
CDialStepEvents::Result Result(const char* code, bool delivered) {
    CDialStepEvents::Result r;
    r.code = code;
    r.delivered = delivered;
    return r;
}

}  // namespace

TEST(LineEventTest, EachEventCarriesTheLinesOwnSentence) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas can capture nothing and reach the recorder only
        // through their argument.
        void (*act)(Recorder&);
        // The expected events in order, each text being only the start of the sentence; an empty
        // list means nothing may be announced.
        Announced want;
    };
    const std::vector<Case> cases = {
        {"a call",
         [](Recorder& r) {
             r.recorder.Caller({"1226", "0412", "5551234", "ALICE"});
         },
         {{LineEvent::Call, "Call from 5551234 (ALICE)"}}},
        {"a page sent",
         [](Recorder& r) { r.recorder.DialStepDone(0, "ATDT5550100,*1*2*5#", true); },
         {{LineEvent::PageSent, "Page sent: "}}},
        {"a page held back by Call Minder Only",
         [](Recorder& r) { r.recorder.DialStepDone(1, "ATDT5550100,*1*2*5#", false); },
         {}},
        {"a page that a lost port kept back",
         [](Recorder& r) {
             // The reason travels through the engine, not as an argument, so it has to be set
             // before DialStepDone builds the sentence from it.
             r.engine.m_stepCut = "the port went away";
             r.recorder.DialStepDone(-1, "ATDT5550100,*1*2*5#", false);
         },
         {{LineEvent::PageFailed, "Page not sent: the port went away"}}},
        {"a busy service",
         [](Recorder& r) { r.recorder.DialResult(Result("BUSY", false)); },
         {{LineEvent::PageFailed, "Page result: BUSY (not delivered)"}}},
        {"a delivered page", [](Recorder& r) { r.recorder.DialResult(Result("OK", true)); }, {}},
        {"the port lost and back",
         [](Recorder& r) {
             r.recorder.PortLost("Lost COM1 (/dev/ttyS0): the port went away");
             r.recorder.PortReopened("COM1 (/dev/ttyS0) is open again");
         },
         {{LineEvent::PortLost, "Lost COM1 (/dev/ttyS0): the port went away"},
          {LineEvent::PortBack, "COM1 (/dev/ttyS0) is open again"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so neither events nor a step's cut reason carry over into
        // the next.
        Recorder r;
        c.act(r);
        // Stops the test on a mismatch, because the loop below indexes announced by the size of
        // want.
        ASSERT_EQ(r.announced.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(r.announced[i].first, c.want[i].first);
            // The page's text carries the time of the step.
            EXPECT_EQ(r.announced[i].second.rfind(c.want[i].second, 0), 0u)
                << r.announced[i].second;
        }
        // Where there is a notice, it is the same sentence.
        for (const auto& [kind, text] : r.announced) {
            // The other kinds are not looked up among the notices.
            if (kind == LineEvent::Call || kind == LineEvent::PageFailed) {
                EXPECT_NE(std::find(r.notices.begin(), r.notices.end(), text), r.notices.end())
                    << text;
            }
        }
    }
}

// A caller that NeverPage or PageOnly holds back is not announced on the
// desktop unless AnnounceHeld asks for it; the monitor's notice stays.
TEST(LineEventTest, AHeldCallerIsAnnouncedOnlyWhenAsked) {
    for (const bool announce : {false, true}) {
        SCOPED_TRACE(announce);
        CPageEngine engine{CPageEngine::PinLater{}};
        LumidoSettings settings;
        // The pattern matches 5551234 but not 6660000, so the first caller below is held and the
        // second is not.
        settings.neverPage = CCallerPatterns::Parse("555*", settings.names, nullptr);
        settings.announceHeld = announce;
        std::vector<std::string> notices;
        Announced announced;
        CLineRecorder recorder(engine, settings, std::nullopt,
                               [&](const std::string& text) { notices.push_back(text); });
        recorder.SetEvents(
            [&](LineEvent kind, const std::string& text) { announced.emplace_back(kind, text); });
        recorder.Caller({"1226", "0412", "5551234", "ALICE"});
        // Shows that events do arrive when announce is false, so the missing first one is due to
        // the holding.
        recorder.Caller({"1226", "0413", "6660000", "BOB"});
        // The held caller rang first, so its event goes in front when it is wanted; the vector
        // comparison checks order as well as whole texts.
        Announced want{{LineEvent::Call, "Call from 6660000 (BOB)"}};
        if (announce)
            want.insert(want.begin(), {LineEvent::Call, "Call from 5551234 (ALICE)"});
        EXPECT_EQ(announced, want);
        // The same two notices are expected in both passes, whatever announceHeld says.
        EXPECT_EQ(notices, (std::vector<std::string>{"Call from 5551234 (ALICE)",
                                                     "Call from 6660000 (BOB)"}));
    }
}
