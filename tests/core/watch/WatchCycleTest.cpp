#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeComm.h"
#include "FakePinStore.h"
#include "TestIni.h"
#include "settings/DialStepEvents.h"
#include "settings/LumidoSettings.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "watch/History.h"
#include "watch/LineRecorder.h"
#include "watch/Opening.h"
#include "watch/WatchCycle.h"

namespace {

// What the monitor would have shown, and which of its timers run.
class Monitor : public CWatchDisplay, public CWatchTimers {
  public:
    struct Shown {
        std::string status, tillDial, waiting;
    };

    void ShowTexts(const std::string& status, const std::string& tillDial,
                   const std::string& waiting) override {
        shown.push_back({status, tillDial, waiting});
    }
    void StartTimer(int id) override {
        running.insert(id);
        starts.push_back(id);
    }
    void StopTimer(int id) override { running.erase(id); }

    bool Running(int id) const { return running.count(id) != 0; }
    const Shown& Last() const { return shown.back(); }

    std::vector<Shown> shown;
    std::set<int> running;
    std::vector<int> starts;
};

// The cycle on a freshly opened monitor: an engine over its own INI file, a
// fake clock and a scripted modem that answers each command at once.
class WatchCycleTest : public testing::Test {
  protected:
    // A pager number unless the test gives its own: with none, nothing is dialled.
    void Open(std::string ini = "[Tarvox]\n") {
        if (ini.find("Number=") == std::string::npos && ini.rfind("[Tarvox]\n", 0) == 0)
            ini.insert(9, "Number=5550100\n");
        m_path = WriteTestIni("watch", ini);
        m_profile = std::make_unique<CProfileStore>(m_path);
        m_engine = std::make_unique<CPageEngine>(*m_profile, m_pins, m_clock);
        m_engine->SetActive(1);
        (void)m_engine->AttachComm(&m_comm);
        m_engine->SetActive(0);
        m_cycle = std::make_unique<CWatchCycle>(*m_engine, m_monitor, m_monitor);
    }
    void TearDown() override {
        if (!m_path.empty())
            std::filesystem::remove(m_path);
    }

    CPageEngine& Engine() { return *m_engine; }
    CWatchCycle& Cycle() { return *m_cycle; }

    // One tick of a running timer, a second after the last one.
    void Tick(int id) {
        ASSERT_TRUE(m_monitor.Running(id)) << "timer " << id << " is not running";
        m_clock.Pass(1000);
        EXPECT_TRUE(Cycle().OnTimer(id));
    }
    void Ticks(int id, int count) {
        for (int i = 0; i < count; ++i)
            Tick(id);
    }

    // A comm event, then the whole dial countdown.
    void RingAndCountDown() {
        Cycle().OnCommEvent();
        Ticks(CWatchCycle::kDialTimer, 299);
    }

    std::vector<std::string> Sent() const { return m_comm.WrittenTexts(); }
    std::vector<std::string> SentSince(std::size_t from) const {
        const std::vector<std::string> all = Sent();
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& s : Sent())
            n += s == text ? 1 : 0;
        return n;
    }

    // Makes the dial estimate come out at `seconds` (the estimate adds 4 to
    // the dial-tone wait when no pauses or tones cost anything).
    void EstimateWillBe(int seconds) {
        m_modem.SetRegister(8, 0);
        m_modem.SetRegister(11, 0);
        m_modem.SetRegister(6, seconds - 4);
    }

    FakeClock m_clock{12, 0, 0};
    FakeComm m_comm{m_clock};
    EchoingModem m_modem{m_comm};
    FakePinStore m_pins;
    Monitor m_monitor;

  private:
    std::string m_path;
    std::unique_ptr<CProfileStore> m_profile;
    std::unique_ptr<CPageEngine> m_engine;
    std::unique_ptr<CWatchCycle> m_cycle;
};

constexpr int kDial = CWatchCycle::kDialTimer;
constexpr int kWait = CWatchCycle::kWaitTimer;

TEST_F(WatchCycleTest, AWholeCycleFromRingToWatchingAgain) {
    Open();
    Cycle().OnCommEvent();
    EXPECT_EQ(m_monitor.Last().status, "Ringing Detected, Waiting to Dial");
    EXPECT_EQ(m_monitor.Last().tillDial, "");
    EXPECT_TRUE(Engine().IsActive());
    EXPECT_EQ(m_monitor.running, std::set<int>{kDial});

    Tick(kDial);
    EXPECT_EQ(m_monitor.Last().tillDial, "298");
    Ticks(kDial, 297);
    EXPECT_EQ(m_monitor.Last().tillDial, "1");
    EXPECT_EQ(m_monitor.Last().status, "Ringing Detected, Waiting to Dial");
    EXPECT_TRUE(Sent().empty()) << "nothing goes to the modem while counting";

    Tick(kDial);
    EXPECT_EQ(m_monitor.Last().tillDial, "0");
    EXPECT_EQ(m_monitor.Last().status, "Number Dialed !");
    EXPECT_EQ(m_monitor.running, std::set<int>{kWait});
    EXPECT_EQ(Engine().m_nDialTicks, 1);
    // Probe and its hang-up, the three timing registers in order, then the
    // page with the time at which it was made: after the probe, at 12:05.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ATX4DT\r", "ATH0\r", "ATS8?\r", "ATS11?\r",
                                                "ATS6?\r", "ATM1DT5550100,,,,,*412*205*5#\r"}));
    EXPECT_EQ(Engine().m_szMessage, "*412*205*5#");

    Tick(kWait);
    EXPECT_EQ(m_monitor.Last().waiting, "298");
    Ticks(kWait, 297);
    EXPECT_EQ(m_monitor.Last().waiting, "1");
    EXPECT_EQ(m_monitor.Last().status, "Number Dialed !");

    // Whatever the modem says at the end of the wait is cleared away.
    m_comm.ArriveNow("\r\nNO CARRIER\r\n");
    Tick(kWait);
    EXPECT_EQ(m_monitor.Last().status, "Waiting for calls");
    EXPECT_EQ(m_monitor.Last().tillDial, "0");
    EXPECT_EQ(m_monitor.Last().waiting, "0");
    EXPECT_TRUE(m_monitor.running.empty());
    EXPECT_FALSE(Engine().IsActive());
    EXPECT_EQ(Engine().m_nWaitTicks, 1);
    EXPECT_EQ(m_comm.Pending(), "");
}

TEST_F(WatchCycleTest, NoDialToneMarksThePage) {
    Open();
    m_modem.SetReply("ATX4DT", "NO DIALTONE");
    RingAndCountDown();
    EXPECT_EQ(Sent().back(), "ATM1DT5550100,,,,,*4*3*5*2*412*205*5#\r");
}

TEST_F(WatchCycleTest, CommEventsWhileBusyChangeNothing) {
    Open();
    auto ignored = [&](const char* when) {
        const std::size_t shown = m_monitor.shown.size();
        const std::size_t starts = m_monitor.starts.size();
        const int16_t ticks = Engine().m_nDialTicks;
        Cycle().OnCommEvent();
        EXPECT_EQ(m_monitor.shown.size(), shown) << when;
        EXPECT_EQ(m_monitor.starts.size(), starts) << when;
        EXPECT_EQ(Engine().m_nDialTicks, ticks) << when;
    };

    Engine().SetActive(1);
    ignored("while opening");
    Engine().SetActive(0);

    Cycle().OnCommEvent();
    Ticks(kDial, 5);
    ignored("while counting");
    Ticks(kDial, 294);
    ASSERT_TRUE(m_monitor.Running(kWait));
    Tick(kWait);
    ignored("while waiting");
}

struct MinderCase {
    int16_t callMinderOnly;
    bool voiceMail;  // the probe finds no dial tone
    bool pages;
};

void PrintTo(const MinderCase& c, std::ostream* os) {
    *os << "CallMinderOnly=" << c.callMinderOnly << (c.voiceMail ? " no dial tone" : " dial tone");
}

class CallMinderTest : public WatchCycleTest, public testing::WithParamInterface<MinderCase> {};

TEST_P(CallMinderTest, PagesUnlessExactlyOneWithADialTone) {
    const MinderCase& c = GetParam();
    Open("[Tarvox]\nCallMinderOnly=" + std::to_string(c.callMinderOnly) + "\n");
    if (c.voiceMail)
        m_modem.SetReply("ATX4DT", "NO DIALTONE");
    RingAndCountDown();

    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), c.pages ? 6u : 5u);
    EXPECT_EQ(sent[4], "ATS6?\r");
    if (c.pages) {
        EXPECT_EQ(sent[5].rfind("ATM1DT5550100,,,,,*4", 0), 0u) << sent[5];
    }
    // The wait runs either way.
    EXPECT_EQ(m_monitor.Last().status, "Number Dialed !");
    EXPECT_TRUE(m_monitor.Running(kWait));
}

INSTANTIATE_TEST_SUITE_P(Modes, CallMinderTest,
                         testing::Values(MinderCase{1, false, false}, MinderCase{1, true, true},
                                         MinderCase{2, false, true}, MinderCase{0, false, true},
                                         MinderCase{-1, false, true}));

struct HangUpCase {
    int estimate;
    int tick;  // the wait tick that hangs up; 0 for none
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << "estimate " << c.estimate;
}

class HangUpTest : public WatchCycleTest, public testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, HangsUpOnceWhenTheEstimateHasRunOut) {
    const HangUpCase& c = GetParam();
    Open();
    EstimateWillBe(c.estimate);
    RingAndCountDown();
    ASSERT_EQ(Engine().m_lDialSecs, c.estimate);

    int hungUpAt = 0;
    for (int tick = 1; tick <= 299; ++tick) {
        const int before = Count("ATH0\r");
        Tick(kWait);
        if (Count("ATH0\r") != before) {
            EXPECT_EQ(hungUpAt, 0) << "a second hang-up on tick " << tick;
            hungUpAt = tick;
        }
    }
    EXPECT_EQ(hungUpAt, c.tick);
    EXPECT_FALSE(Engine().IsActive());
}

INSTANTIATE_TEST_SUITE_P(Estimates, HangUpTest,
                         testing::Values(HangUpCase{10, 11}, HangUpCase{4, 5}, HangUpCase{298, 299},
                                         HangUpCase{299, 0}, HangUpCase{300, 0}));

// What a step does is said as it does it, so a countdown that stands still
// for the step's seconds is explained; a Call Minder Only step that sends
// nothing says only its probe, and a Test Dial says the same as a page.
TEST_F(WatchCycleTest, TheStepSaysWhatItDoes) {
    class Doing : public CDialStepEvents {
      public:
        void StepDoing(const std::string& what) override { said.push_back(what); }
        std::vector<std::string> said;
    };
    const std::vector<std::string> whole = {"Probing the line for a dial tone...",
                                            "Dialling the page...", "Keeping the line for 11 s",
                                            "Hanging up"};
    struct Case {
        const char* name;
        const char* ini;
        bool testDial;
        std::vector<std::string> said;
    } cases[] = {
        {"ring", "[Tarvox]\n", false, whole},
        {"Call Minder Only, dial tone",
         "[Tarvox]\nCallMinderOnly=1\n",
         false,
         {"Probing the line for a dial tone...", "Hanging up"}},
        {"Test Dial", "[Tarvox]\n", true, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.ini);
        EstimateWillBe(10);
        Doing doing;
        Engine().m_pEvents = &doing;
        if (c.testDial) {
            Cycle().OnTestDial();
        } else {
            RingAndCountDown();
        }
        Ticks(kWait, 299);
        Engine().m_pEvents = nullptr;
        EXPECT_EQ(doing.said, c.said);
    }
}

TEST_F(WatchCycleTest, TheSecondCycleCountsAgainAndMakesAFreshHeader) {
    Open();
    RingAndCountDown();
    Ticks(kWait, 299);
    ASSERT_EQ(m_monitor.Last().status, "Waiting for calls");

    const std::size_t before = Sent().size();
    Cycle().OnCommEvent();
    // The seconds fields keep their last texts until the first tick.
    EXPECT_EQ(m_monitor.Last().status, "Ringing Detected, Waiting to Dial");
    EXPECT_EQ(m_monitor.Last().tillDial, "0");
    Tick(kDial);
    EXPECT_EQ(m_monitor.Last().tillDial, "298");
    Ticks(kDial, 297);
    EXPECT_EQ(m_monitor.Last().tillDial, "1");
    EXPECT_EQ(Sent().size(), before);
    Tick(kDial);
    EXPECT_EQ(m_monitor.Last().tillDial, "0");
    // The first page was made at 12:05; this one after the second probe,
    // two countdowns and the exchanges later.
    EXPECT_EQ(Sent().back(), "ATM1DT5550100,,,,,*412*216*5#\r");
}

TEST_F(WatchCycleTest, OtherTimersAreLeftAlone) {
    Open();
    Cycle().OnCommEvent();
    const std::size_t shown = m_monitor.shown.size();
    for (int id : {0, 1, 4, 1025}) {
        EXPECT_FALSE(Cycle().OnTimer(id)) << id;
    }
    EXPECT_EQ(m_monitor.shown.size(), shown);
    EXPECT_EQ(Engine().m_nDialTicks, 1);
    EXPECT_EQ(Engine().m_nWaitTicks, 1);
}

TEST_F(WatchCycleTest, TestDialSendsTheConfiguredMessageWithoutAHeader) {
    // Call Minder Only with a dial tone would hold back a page; a Test Dial
    // always sends.
    Open("[Tarvox]\nCallMinderOnly=1\n");
    Cycle().OnTestDial();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ATX4DT\r", "ATH0\r", "ATS8?\r", "ATS11?\r",
                                                "ATS6?\r", "ATM1DT5550100,,,,,1234#\r"}));
    EXPECT_TRUE(Engine().IsActive());
    EXPECT_EQ(m_monitor.running, std::set<int>{kWait});
    EXPECT_TRUE(m_monitor.shown.empty()) << "a Test Dial changes no text";
    EXPECT_EQ(Engine().m_nDialTicks, 1);
    EXPECT_EQ(Engine().m_nWaitTicks, 1);
}

// Each Test Dial pages the configured Message, whatever the dial before it
// left in the page field; a ring's page keeps its header.
TEST_F(WatchCycleTest, EveryTestDialPagesTheConfiguredMessage) {
    enum Step { kTestDial, kRing };
    struct Case {
        const char* name;
        std::string ini;
        std::vector<std::pair<Step, std::string>> steps;  // and the page each one dials
    };
    const std::string configured = "ATM1DT5550100,,,,,12*234#\r";
    const std::vector<Case> cases = {
        {"after a ring's dial step",
         "[Tarvox]\nMessage=12 34\n",
         {{kRing, "ATM1DT5550100,,,,,*412*205*5#\r"}, {kTestDial, configured}}},
        {"twice in a row",
         "[Tarvox]\nMessage=12 34\n",
         {{kTestDial, configured}, {kTestDial, configured}}},
        {"with the default Message, between rings",
         "[Tarvox]\n",
         {{kRing, "ATM1DT5550100,,,,,*412*205*5#\r"},
          {kTestDial, "ATM1DT5550100,,,,,1234#\r"},
          {kRing, "ATM1DT5550100,,,,,*412*217*5#\r"},
          {kTestDial, "ATM1DT5550100,,,,,1234#\r"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(12, 0, 0);
        m_monitor = Monitor{};
        Open(c.ini);
        for (const auto& [step, page] : c.steps) {
            if (step == kTestDial) {
                Cycle().OnTestDial();
            } else {
                // The wait of the dial before ends first: a ring during it is
                // not a new call.
                while (m_monitor.Running(kWait))
                    Tick(kWait);
                RingAndCountDown();
            }
            EXPECT_EQ(Sent().back(), page);
        }
    }
}

TEST_F(WatchCycleTest, TestDialWhileIdleShowsNothingUntilItsWaitEnds) {
    Open();
    EstimateWillBe(10);
    Cycle().OnTestDial();
    ASSERT_EQ(Engine().m_lDialSecs, 10);

    const int probeHangUps = Count("ATH0\r");
    Ticks(kWait, 298);
    EXPECT_EQ(m_monitor.Last().status, "");
    EXPECT_EQ(m_monitor.Last().waiting, "1");
    EXPECT_EQ(Count("ATH0\r"), probeHangUps + 1);
    // A ring during the wait does not start a cycle.
    Cycle().OnCommEvent();
    EXPECT_FALSE(m_monitor.Running(kDial));
    Tick(kWait);
    EXPECT_EQ(m_monitor.Last().status, "Waiting for calls");
    EXPECT_FALSE(Engine().IsActive());
    EXPECT_TRUE(m_monitor.running.empty());
}

TEST_F(WatchCycleTest, TestDialWhileCountingRunsBothTimers) {
    Open();
    Cycle().OnCommEvent();
    Ticks(kDial, 100);
    Cycle().OnTestDial();
    EXPECT_EQ(m_monitor.running, (std::set<int>{kDial, kWait}));
    EXPECT_EQ(m_monitor.Last().status, "Ringing Detected, Waiting to Dial");

    // Each timer moves only its own counter.
    for (int i = 0; i < 199; ++i) {
        Tick(kDial);
        Tick(kWait);
    }
    // The dial step happened on the 199th tick of the dial timer; starting the
    // running wait timer did not reset the wait count.
    EXPECT_EQ(Engine().m_nDialTicks, 1);
    EXPECT_EQ(Engine().m_nWaitTicks, 200);
    EXPECT_EQ(m_monitor.running, std::set<int>{kWait});
    EXPECT_EQ(m_monitor.Last().status, "Number Dialed !");

    // The first wait end makes the monitor idle, 100 ticks after the dial.
    Ticks(kWait, 100);
    EXPECT_EQ(m_monitor.Last().status, "Waiting for calls");
    EXPECT_FALSE(Engine().IsActive());
}

// A close request that reaches the running step from outside: after the
// step's `afterWrites`-th command has gone out and `afterMs` more have passed.
// The reset of the close sequence itself runs to its end, as the line does it.
// With `losesPort` the port goes away at that moment instead, and every
// exchange finds it gone until it is opened again.
class CloseRequestAt : public CStepBreak {
  public:
    CloseRequestAt(FakeComm& comm, FakeClock& clock, std::size_t afterWrites, int64_t afterMs)
        : m_comm(comm),
          m_clock(clock),
          m_afterWrites(afterWrites),
          m_afterMs(afterMs),
          m_since(clock.Elapsed()) {}

    bool StepEnds() override {
        if (!m_requestedAt && m_comm.Writes().size() >= m_afterWrites) {
            const int64_t from = m_afterWrites == 0
                                     ? m_since
                                     : std::max(m_since, m_comm.Writes()[m_afterWrites - 1].atMs);
            // When it came, not when it was first looked at.
            if (m_clock.Elapsed() >= from + m_afterMs)
                m_requestedAt = from + m_afterMs;
        }
        if (losesPort) {
            if (m_requestedAt && !m_portGone) {
                m_portGone = true;
                m_comm.SetPortOpen(false);
            }
            return !m_comm.PortOpen();
        }
        return m_requestedAt.has_value() && !inCloseSequence;
    }
    std::optional<int64_t> RequestedAt() const { return m_requestedAt; }
    bool inCloseSequence = false;
    bool losesPort = false;

  private:
    FakeComm& m_comm;
    FakeClock& m_clock;
    std::size_t m_afterWrites;
    int64_t m_afterMs;
    int64_t m_since;
    std::optional<int64_t> m_requestedAt;
    bool m_portGone = false;
};

enum class Answers { Fully, Never, EchoOnly, AndNeverStops };

struct CloseCase {
    const char* name;
    std::size_t afterWrites;  // commands of the dial step out before the request
    int64_t afterMs;
    Answers answers;
};

class CloseDuringStepTest : public WatchCycleTest, public testing::WithParamInterface<CloseCase> {};

// The request ends the step at its next exchange boundary: no further command
// of the step goes out, the wait under way ends within its second, and the
// close sequence's "ATZ" follows.
TEST_P(CloseDuringStepTest, SendsNoFurtherCommandOfTheStepThenTheReset) {
    const CloseCase& c = GetParam();
    Open("[Tarvox]\nNumber=5550100\n");
    m_comm.SetPortOpen(true);
    Cycle().OnCommEvent();
    Ticks(kDial, 298);
    if (c.answers == Answers::Never)
        m_comm.onOutput = nullptr;
    if (c.answers == Answers::EchoOnly)
        m_comm.onOutput = [this](const std::string& line) { m_comm.ArriveAfter(50, line); };
    if (c.answers == Answers::AndNeverStops)
        m_comm.chatterBytes = 1;
    const std::size_t before = Sent().size();
    CloseRequestAt request(m_comm, m_clock, before + c.afterWrites, c.afterMs);
    m_comm.SetStepBreak(&request);
    Tick(kDial);
    const int64_t stepEnded = m_clock.Elapsed();

    const std::vector<std::string> step = SentSince(before);
    const std::vector<std::string> whole{"ATX4DT\r", "ATH0\r", "ATS8?\r", "ATS11?\r", "ATS6?\r"};
    ASSERT_EQ(step.size(), c.afterWrites) << testing::PrintToString(step);
    for (std::size_t i = 0; i < step.size() && i < whole.size(); ++i)
        EXPECT_EQ(step[i], whole[i]);
    if (step.size() == 6) {
        EXPECT_EQ(step[5].rfind("ATM1DT5550100", 0), 0u) << step[5];
    }
    ASSERT_TRUE(request.RequestedAt());
    EXPECT_LE(stepEnded - *request.RequestedAt(), 1000) << "the wait under way went on";

    request.inCloseSequence = true;
    CloseLine(Engine());
    ASSERT_EQ(SentSince(before).size(), c.afterWrites + 1);
    EXPECT_EQ(SentSince(before).back(), "ATZ\r");
    EXPECT_FALSE(m_comm.PortOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CloseDuringStepTest,
    testing::Values(CloseCase{"BeforeTheProbe", 0, 0, Answers::Fully},
                    CloseCase{"InTheProbesWait", 1, 5000, Answers::Fully},
                    CloseCase{"InTheProbesReplyFromASilentModem", 1, 16000, Answers::Never},
                    CloseCase{"InTheDrainOfAPortThatKeepsTalking", 1, 15500,
                              Answers::AndNeverStops},
                    CloseCase{"AtTheProbesHangUp", 2, 0, Answers::Fully},
                    CloseCase{"InAReplyThatStaysShort", 2, 1500, Answers::EchoOnly},
                    CloseCase{"InTheRegisterQueries", 4, 0, Answers::Fully},
                    CloseCase{"InTheDial", 6, 0, Answers::Fully}),
    [](const testing::TestParamInfo<CloseCase>& test) { return std::string(test.param.name); });

// Follows what the cycle reports of each dial's result, one line each:
// "<code or what lost it> delivered|not delivered #<attempt>", then what
// follows of it, and "closed" when the close settled it.
class ResultLog : public CDialStepEvents {
  public:
    void DialResult(const Result& r) override {
        results.push_back(
            (r.lost.empty() ? r.code : r.lost) + (r.delivered ? " delivered" : " not delivered") +
            (r.testDial ? " test" : " #" + std::to_string(r.attempt)) +
            (r.retry ? (r.later ? " retry later" : " retry") : "") +
            (r.noRetry.empty() ? "" : " (" + r.noRetry + ")") + (r.closed ? " closed" : ""));
    }
    std::vector<std::string> results;
};

// The modem answers every dial string with the next of `answers` (an empty
// one: no answer at all), three seconds after its echo, as a line does.
void AnswerDials(FakeComm& comm, std::vector<std::string> answers) {
    auto echo = comm.onOutput;
    comm.onOutput = [&comm, echo, answers, next = std::size_t{0}](const std::string& line) mutable {
        if (line.rfind("ATM1DT", 0) != 0) {
            echo(line);
            return;
        }
        comm.ArriveAfter(50, line);
        const std::string answer = next < answers.size() ? answers[next] : answers.back();
        ++next;
        if (!answer.empty())
            comm.ArriveAfter(3000, answer);
    };
}

// A dial that the service did not take is dialled again at the end of its
// wait while retries remain; a Test Dial never is.
TEST_F(WatchCycleTest, APageThatWasNotDeliveredIsDialledAgain) {
    struct Case {
        const char* name;
        int retries;
        bool testDial;
        std::vector<std::string> answers;
        std::vector<std::string> results;
    };
    const std::string page = "ATM1DT5550100,,,,,*412*205*5#\r";
    const std::vector<Case> cases = {
        {"busy, then delivered on the second attempt",
         1,
         false,
         {"\r\nBUSY\r\n", "\r\nNO CARRIER\r\n"},
         {"BUSY not delivered #1 retry later", "NO CARRIER delivered #2"}},
        {"busy without retries", 0, false, {"\r\nBUSY\r\n"}, {"BUSY not delivered #1"}},
        {"busy on every attempt, numeric",
         2,
         false,
         {"7\r"},
         {"BUSY not delivered #1 retry later", "BUSY not delivered #2 retry later",
          "BUSY not delivered #3 (its 3 attempts are used up)"}},
        {"no answer before the hang-up", 2, false, {""}, {" delivered #1"}},
        {"a test dial", 2, true, {"\r\nNO DIALTONE\r\n"}, {"NO DIALTONE not delivered test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(12, 0, 0);
        m_monitor = Monitor{};
        Open();
        ResultLog log;
        Engine().m_pEvents = &log;
        Cycle().SetRetries(c.retries);
        EstimateWillBe(10);
        AnswerDials(m_comm, c.answers);
        const std::size_t before = Sent().size();
        if (c.testDial)
            Cycle().OnTestDial();
        else
            RingAndCountDown();
        const std::string dial = Sent().back();
        // The modem's answer (3 s after the dial) is said within the wait's
        // first seconds, not at its end.
        auto firstTick = [&](std::size_t attempt) {
            const std::string& answer = c.answers[std::min(attempt, c.answers.size()) - 1];
            const std::size_t said = log.results.size();
            Ticks(kWait, 5);
            EXPECT_EQ(log.results.size(), said + (answer.empty() ? 0 : 1)) << attempt;
            Ticks(kWait, 294);
        };
        for (std::size_t attempt = 1; attempt < c.results.size(); ++attempt) {
            const std::size_t start = Sent().size();
            firstTick(attempt);
            // The retry: its own estimate and dial, no probe; the wait goes on
            // with the same texts.
            EXPECT_EQ(SentSince(start),
                      (std::vector<std::string>{"ATH0\r", "ATS8?\r", "ATS11?\r", "ATS6?\r", dial}));
            EXPECT_EQ(m_monitor.Last().status, "Number Dialed !");
            EXPECT_EQ(m_monitor.running, std::set<int>{kWait});
            EXPECT_TRUE(Engine().IsActive());
            Cycle().OnCommEvent();
            EXPECT_FALSE(m_monitor.Running(kDial)) << "a ring during a retry's wait is no call";
        }
        firstTick(c.results.size());
        EXPECT_EQ(log.results, c.results);
        EXPECT_FALSE(Engine().IsActive());
        EXPECT_TRUE(m_monitor.running.empty());
        if (!c.testDial) {
            EXPECT_EQ(m_monitor.Last().status, "Waiting for calls");
            EXPECT_EQ(dial, page);
        }
        if (c.results.size() == 1) {
            // Today's commands exactly: one dial step and its hang-up.
            EXPECT_EQ(SentSince(before),
                      (std::vector<std::string>{"ATX4DT\r", "ATH0\r", "ATS8?\r", "ATS11?\r",
                                                "ATS6?\r", dial, "ATH0\r"}));
        }
        Engine().m_pEvents = nullptr;
    }
}

// A close request that comes while a retry runs ends it like any step: its
// dial does not go out, and says so, the reset follows and nothing is
// dialled again.
TEST_F(WatchCycleTest, ACloseRequestDuringARetry) {
    Open();
    ResultLog log;
    Engine().m_pEvents = &log;
    m_comm.SetPortOpen(true);
    Cycle().SetRetries(3);
    EstimateWillBe(10);
    AnswerDials(m_comm, {"\r\nBUSY\r\n"});
    RingAndCountDown();
    Ticks(kWait, 298);
    const std::size_t before = Sent().size();
    CloseRequestAt request(m_comm, m_clock, before + 2, 0);
    m_comm.SetStepBreak(&request);
    Tick(kWait);
    EXPECT_EQ(SentSince(before), (std::vector<std::string>{"ATS8?\r", "ATS11?\r"}));
    EXPECT_EQ(log.results,
              (std::vector<std::string>{"BUSY not delivered #1 retry later",
                                        "not sent: the monitor was closing not delivered #2"}));
    request.inCloseSequence = true;
    CloseLine(Engine());
    EXPECT_EQ(SentSince(before).back(), "ATZ\r");
    EXPECT_FALSE(m_comm.PortOpen());
    Engine().m_pEvents = nullptr;
}

// The close (its request or Exit) comes during a dial's wait: no wait end
// will come, so the dial gets its result at once from what the modem said,
// also what waits unread on the port, and is never dialled again; one still
// before its hang-up was cut off by the close. Nothing is sent for it.
TEST_F(WatchCycleTest, TheCloseGivesTheDialOnTheLineItsResult) {
    struct Case {
        const char* name;
        bool testDial;
        std::string answer;  // three seconds after the dial's echo; empty: none
        int waitTicks;       // before the close; the hang-up goes out on the 11th
        std::vector<std::string> results;
        int64_t afterTicksMs = 0;  // then the clock moves on without a tick
    };
    const std::vector<Case> cases = {
        {"before its hang-up, nothing heard",
         false,
         "",
         5,
         {"cut off by the close not delivered #1 (the monitor closed) closed"}},
        // Heard at a tick of the wait, the result is said at once; the close
        // then settles only the retry that was still to come.
        {"before its hang-up, busy heard",
         false,
         "\r\nBUSY\r\n",
         5,
         {"BUSY not delivered #1 retry later",
          "not sent: the monitor was closing not delivered #2 (the monitor closed) closed"}},
        {"before its hang-up, busy unread",
         false,
         "\r\nBUSY\r\n",
         2,
         {"BUSY not delivered #1 (the monitor closed) closed"},
         1500},
        {"after its hang-up, no answer", false, "", 20, {" delivered #1 closed"}},
        {"after its hang-up, the modem's word",
         false,
         "\r\nNO CARRIER\r\n",
         20,
         {"NO CARRIER delivered #1"}},
        {"a Test Dial before its hang-up",
         true,
         "",
         5,
         {"cut off by the close not delivered test closed"}},
        {"still counting down", false, "", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(12, 0, 0);
        m_monitor = Monitor{};
        Open();
        ResultLog log;
        Engine().m_pEvents = &log;
        m_comm.SetPortOpen(true);
        Cycle().SetRetries(2);
        EstimateWillBe(10);
        AnswerDials(m_comm, {c.answer});
        if (c.waitTicks < 0) {
            Cycle().OnCommEvent();
            Ticks(kDial, 10);
        } else {
            if (c.testDial)
                Cycle().OnTestDial();
            else
                RingAndCountDown();
            Ticks(kWait, c.waitTicks);
            m_clock.Pass(c.afterTicksMs);
        }
        const std::size_t before = Sent().size();
        Cycle().OnClose();
        EXPECT_EQ(log.results, c.results);
        EXPECT_EQ(SentSince(before), std::vector<std::string>{});
        Engine().m_pEvents = nullptr;
    }
}

TEST(LumidoSettingsTest, RetriesDefaultToNoneAndAreBounded) {
    for (const auto& [ini, retries] : std::vector<std::pair<std::string, int>>{
             {"", 0},
             {"[Lumido]\nRetries=2\n", 2},
             {"[Lumido]\nRetries=-1\n", 0},
             {"[Lumido]\nRetries=1000\n", LumidoSettings::kMaxRetries}}) {
        const std::string path = WriteTestIni("retries", ini);
        EXPECT_EQ(LoadLumidoSettings(CProfileStore(path)).retries, retries) << ini;
        std::filesystem::remove(path);
    }
}

// The line's history and notices over the cycle, as the line keeps them.
class Recorded {
  public:
    Recorded(CPageEngine& engine, int retries)
        : m_path(std::filesystem::path(testing::TempDir()) /
                 ("cycle_history_" + std::to_string(::getpid()))),
          m_recorder(engine, Settings(retries), CHistoryFile(m_path.string()),
                     [this](const std::string& text) { notices.push_back(text); }),
          m_engine(engine) {
        std::filesystem::remove(m_path);
        engine.m_pEvents = &m_recorder;
    }
    ~Recorded() {
        m_engine.m_pEvents = nullptr;
        std::filesystem::remove(m_path);
    }

    // Each event as "<kind>: <details>", as --history shows it.
    std::vector<std::string> Events() const {
        std::vector<HistoryEvent> events;
        (void)CHistoryFile::ReadLast(m_path.string(), 0, &events);
        std::vector<std::string> shown;
        shown.reserve(events.size());
        for (const HistoryEvent& e : events)
            shown.push_back(history::KindLabel(e.kind) + ": " + history::Details(e));
        return shown;
    }

    std::vector<std::string> notices;

  private:
    static LumidoSettings Settings(int retries) {
        LumidoSettings settings;
        settings.retries = retries;
        return settings;
    }

    std::filesystem::path m_path;
    CLineRecorder m_recorder;
    CPageEngine& m_engine;
};

// Each event's details hold the expected text (the page's time aside).
void ExpectEvents(const std::vector<std::string>& events, const std::vector<std::string>& want) {
    ASSERT_EQ(events.size(), want.size()) << testing::PrintToString(events);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NE(events[i].find(want[i]), std::string::npos) << events[i] << "\nwants " << want[i];
}

// A step that a close request or a lost port ends early: the history says
// what went out and what did not, the probe that was cut short finds
// nothing, a page that was not sent is not delivered, and once the port is
// back it is dialled again while retries remain.
TEST_F(WatchCycleTest, AStepThatEndsEarlyIsRecordedAsItHappened) {
    struct Case {
        const char* name;
        bool testDial;
        std::size_t afterWrites;  // of the step, before it is cut
        int64_t afterMs;
        bool losesPort;  // otherwise a close request
        int retries;
        std::vector<std::string> events;
        std::string ini = "[Tarvox]\nNumber=5550100\n";
    };
    const std::vector<Case> cases = {
        {"Call Minder Only, the port lost in the probe's wait",
         false,
         1,
         5000,
         true,
         1,
         {"Probe: not known: the port went away", "Voice mail: not known",
          "not sent (the port went away)"},
         "[Tarvox]\nNumber=5550100\nCallMinderOnly=1\n"},
        {"a close request in the probe's wait",
         false,
         1,
         5000,
         false,
         2,
         {"Probe: not known: the monitor was closing", "Voice mail: not known",
          "Page: \"[12 05]\" not sent (the monitor was closing)"}},
        {"the port lost in the probe's wait, no retries",
         false,
         1,
         5000,
         true,
         0,
         {"Probe: not known: the port went away", "Voice mail: not known",
          "Page: \"[12 05]\" not sent (the port went away)",
          "Result: not sent: the port went away, not delivered (attempt 1), not dialled again: "
          "Retries=0"}},
        {"the port lost in the register queries, back for the retry",
         false,
         3,
         0,
         true,
         1,
         {"Probe: dial tone", "Voice mail: no voice mail", "not sent (the port went away)",
          "Result: not sent: the port went away, not delivered (attempt 1), dialled again",
          "Result: no answer before the hang-up, delivered (attempt 2)"}},
        {"the port lost after the dial went out",
         false,
         6,
         0,
         true,
         1,
         {"Probe: dial tone", "Voice mail: no voice mail",
          "Page: \"[12 05]\" dialled ATM1DT5550100,,,,,*412*205*5#",
          std::string("Result: the port went away before its hang-up, not delivered (attempt "
                      "1), dialled again"),
          "Result: no answer before the hang-up, delivered (attempt 2)"}},
        {"a Test Dial whose port goes away in its queries",
         true,
         3,
         0,
         true,
         2,
         {"Test Dial: \"1234\" not sent (the port went away)",
          "Result: not sent: the port went away, not delivered (Test Dial)"}},
        {"a close request in a Test Dial's probe",
         true,
         1,
         2000,
         false,
         2,
         {"Test Dial: \"1234\" not sent (the monitor was closing)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(12, 0, 0);
        m_monitor = Monitor{};
        Open(c.ini);
        m_comm.SetPortOpen(true);
        Recorded recorded(Engine(), c.retries);
        Cycle().SetRetries(c.retries);
        EstimateWillBe(10);
        // No answer before the hang-up: the normal end of a page that went out.
        AnswerDials(m_comm, {""});
        if (!c.testDial) {
            Cycle().OnCommEvent();
            Ticks(kDial, 298);
        }
        const std::size_t before = Sent().size();
        CloseRequestAt cut(m_comm, m_clock, before + c.afterWrites, c.afterMs);
        cut.losesPort = c.losesPort;
        m_comm.SetStepBreak(&cut);
        if (c.testDial)
            Cycle().OnTestDial();
        else
            Tick(kDial);
        ASSERT_EQ(SentSince(before).size(), c.afterWrites) << testing::PrintToString(Sent());
        if (c.losesPort) {
            // As the line does once the step is over; the port is back before
            // the wait ends.
            Cycle().OnPortLost();
            m_comm.SetPortOpen(true);
            while (m_monitor.Running(kWait))
                Tick(kWait);
            EXPECT_FALSE(Engine().IsActive());
        } else {
            cut.inCloseSequence = true;
            CloseLine(Engine());
            EXPECT_EQ(Sent().back(), "ATZ\r");
        }
        ExpectEvents(recorded.Events(), c.events);
        m_comm.SetStepBreak(nullptr);
    }
}

// A modem that keeps a list of failed numbers refuses them: not delivered.
// DELAYED may get through at a later try; BLACKLISTED is refused at every
// try, so it is not dialled again and the user is told why.
TEST_F(WatchCycleTest, ARefusedNumberIsNotDeliveredAndABlacklistedOneNotRetried) {
    struct Case {
        const char* answer;
        std::vector<std::string> results;
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases = {
        {"\r\nDELAYED\r\n",
         {"DELAYED not delivered #1 retry later", "NO CARRIER delivered #2"},
         {"Page result: DELAYED (not delivered)",
          "The page is dialled again at the end of the wait: attempt 2 of 3",
          "Page result: NO CARRIER (delivered)"}},
        {"\r\nBLACKLISTED\r\n",
         {"BLACKLISTED not delivered #1 (the modem refuses that number at every try)"},
         {"Page result: BLACKLISTED (not delivered)",
          "The page is not dialled again: the modem refuses that number at every try"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        m_clock.Set(12, 0, 0);
        m_monitor = Monitor{};
        Open();
        ResultLog log;
        {
            Recorded recorded(Engine(), 2);
            CDialStepEvents* recorder = Engine().m_pEvents;
            // Both follow the results: the log the cycle's, the recorder what the user is told.
            struct Both : CDialStepEvents {
                CDialStepEvents* a;
                CDialStepEvents* b;
                void DialResult(const Result& r) override {
                    a->DialResult(r);
                    b->DialResult(r);
                }
            } both;
            both.a = &log;
            both.b = recorder;
            Engine().m_pEvents = &both;
            Cycle().SetRetries(2);
            EstimateWillBe(10);
            AnswerDials(m_comm, {c.answer, "\r\nNO CARRIER\r\n"});
            RingAndCountDown();
            while (m_monitor.Running(kWait))
                Tick(kWait);
            Engine().m_pEvents = recorder;
            EXPECT_EQ(recorded.notices, c.notices);
        }
        EXPECT_EQ(log.results, c.results);
    }
}

// A Test Dial during a page's wait takes the line: the page's result is what
// the modem said up to then, or, before its hang-up, cut off; its retries
// remain and the next one is dialled at the end of the wait, after the Test
// Dial's own result.
TEST_F(WatchCycleTest, ATestDialDuringAPagesWaitKeepsBothResultsAndTheRetries) {
    struct Case {
        const char* name;
        int retries;
        std::vector<std::string> answers;  // to each dial in turn, the Test Dial's among them
        int retriesFirst;                  // whole waits before the Test Dial
        int ticksFirst;                    // ticks of the wait under way before it
        std::vector<std::string> results;
        int pageDials;
    };
    const std::string busy = "\r\nBUSY\r\n";
    const std::string gone = "\r\nNO CARRIER\r\n";
    const std::vector<Case> cases = {
        {"in a retry's wait, after its BUSY",
         2,
         {busy, busy, gone, gone},
         1,
         20,
         {"BUSY not delivered #1 retry later", "BUSY not delivered #2 retry later",
          "NO CARRIER delivered test", "NO CARRIER delivered #3"},
         3},
        {"before the page's hang-up",
         1,
         {"", gone, gone},
         0,
         5,
         {"cut off by a Test Dial not delivered #1 retry later", "NO CARRIER delivered test",
          "NO CARRIER delivered #2"},
         2},
        {"after the page's hang-up, with no answer",
         1,
         {""},
         0,
         20,
         {" delivered #1", " delivered test"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(12, 0, 0);
        m_monitor = Monitor{};
        Open();
        ResultLog log;
        Engine().m_pEvents = &log;
        Cycle().SetRetries(c.retries);
        EstimateWillBe(10);
        AnswerDials(m_comm, c.answers);
        const std::size_t before = Sent().size();
        RingAndCountDown();
        const std::string page = Sent().back();
        Ticks(kWait, 299 * c.retriesFirst + c.ticksFirst);
        Cycle().OnTestDial();
        while (m_monitor.Running(kWait))
            Tick(kWait);
        EXPECT_EQ(log.results, c.results);
        const std::vector<std::string> sent = SentSince(before);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), page), c.pageDials);
        EXPECT_EQ(m_monitor.Last().status, "Waiting for calls");
        EXPECT_FALSE(Engine().IsActive());
        Engine().m_pEvents = nullptr;
    }
}

// A Test Dial while the countdown runs: its wait and the page's share the
// wait count, so the page goes out near the end of the Test Dial's wait. The
// wait then goes on for the page: its hang-up goes out when its own estimate
// has run out, and the wait ends 299 ticks after it was dialled.
TEST_F(WatchCycleTest, ATestDialWhileCountingLeavesTheRingsPageItsHangUpAndItsWait) {
    Open();
    ResultLog log;
    Engine().m_pEvents = &log;
    EstimateWillBe(60);
    AnswerDials(m_comm, {""});
    Cycle().OnCommEvent();
    Ticks(kDial, 4);
    Cycle().OnTestDial();
    for (int i = 0; i < 294; ++i) {
        Tick(kDial);
        Tick(kWait);
    }
    ASSERT_EQ(Count("ATH0\r"), 2) << "the probe's and the Test Dial's hang-up";
    Tick(kDial);
    ASSERT_EQ(m_monitor.Last().status, "Number Dialed !");
    ASSERT_EQ(Engine().m_nWaitTicks, 295) << "the wait count goes on where it was";
    EXPECT_EQ(log.results, std::vector<std::string>{" delivered test"});
    const int hangUps = Count("ATH0\r");  // with the dial step's probe

    int hungUpAt = 0;
    int ticks = 0;
    while (m_monitor.Running(kWait)) {
        Tick(kWait);
        ++ticks;
        // The shared count first, then what is left of the page's own wait.
        EXPECT_EQ(m_monitor.Last().waiting, std::to_string(ticks < 5 ? 5 - ticks : 299 - ticks));
        if (Count("ATH0\r") != hangUps && hungUpAt == 0)
            hungUpAt = ticks;
    }
    EXPECT_EQ(hungUpAt, 61);
    EXPECT_EQ(Count("ATH0\r"), hangUps + 1);
    EXPECT_EQ(ticks, 299);
    EXPECT_EQ(m_monitor.Last().status, "Waiting for calls");
    EXPECT_EQ(log.results, (std::vector<std::string>{" delivered test", " delivered #1"}));
    Engine().m_pEvents = nullptr;
}

}  // namespace
