// The caller-ID report on the line: read at the comm event without taking
// anything from the next exchange, read inside an exchange, and carried into
// the page and the history.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeComm.h"
#include "FakePinStore.h"
#include "SimulatedComm.h"
#include "TestIni.h"
#include "modem/InitString.h"
#include "modem/Modem.h"
#include "page/Composition.h"
#include "settings/LumidoSettings.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "sim/HayesModem.h"
#include "watch/CallerIdTap.h"
#include "watch/LineRecorder.h"

namespace {

const char* const kReport = "\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = ALICE\r\n";

TEST(CallerIdTap, AtTheCommEventTheReportIsReadAndTheNextExchangeStillReadsIt) {
    FakeClock clock;
    FakeComm port(clock);
    port.SetPortOpen(true);
    std::vector<CallerIdReport> reports;
    CCallerIdTap tap(port, [&](const CallerIdReport& r) { reports.push_back(r); });
    port.SetCommEventHandler([&] { tap.ReadPending(); });

    port.ArriveNow("\r\nRING\r\n");
    port.ArriveNow(kReport);
    ASSERT_EQ(reports.size(), 1u) << "read at the comm event, before any exchange";
    EXPECT_EQ(reports[0].Describe(), "5551234 (ALICE)");
    EXPECT_EQ(port.Pending(), "") << "the tap holds the text now";

    // The next exchange's clearing read gets every character, in order.
    EXPECT_EQ(tap.InBufferCount(), static_cast<int32_t>(8 + std::string(kReport).size()));
    port.ArriveNow("\r\nRING\r\n");
    EXPECT_EQ(CModem(&tap, clock).ReadReply(0),
              std::string("\r\nRING\r\n") + kReport + "\r\nRING\r\n");
    EXPECT_EQ(reports.size(), 1u) << "each text is read once";
    EXPECT_EQ(tap.InBufferCount(), 0);
}

// Noise that piles up while the line is idle: the tap holds at most a few
// KiB of it and then takes no more, so what the port keeps beyond that meets
// the port's own bound, which drops it and says so.
TEST(CallerIdTap, ItHoldsAFewKiBAndLeavesTheRestToThePort) {
    FakeClock clock;
    FakeComm port(clock);
    port.SetPortOpen(true);
    CCallerIdTap tap(port, nullptr);
    port.ArriveNow(std::string(3000, 'x'));
    tap.ReadPending();
    EXPECT_EQ(port.Pending(), "");
    port.ArriveNow(std::string(3000, 'y'));
    tap.ReadPending();
    port.ArriveNow(std::string(3000, 'z'));
    tap.ReadPending();
    // Held: the newest 4096 of the first 6000; the last 3000 stay in the port.
    EXPECT_EQ(port.Pending(), std::string(3000, 'z'));
    EXPECT_EQ(tap.InBufferCount(), 4096 + 3000);
    const std::string all = CModem(&tap, clock).ReadReply(0);
    EXPECT_EQ(all, std::string(1096, 'x') + std::string(3000, 'y') + std::string(3000, 'z'));
}

TEST(CallerIdTap, AReportThatArrivesDuringAnExchangeIsRead) {
    FakeClock clock;
    FakeComm port(clock);
    port.SetPortOpen(true);
    std::vector<CallerIdReport> reports;
    CCallerIdTap tap(port, [&](const CallerIdReport& r) { reports.push_back(r); });
    // The probe listens for 15 seconds: the report comes in the middle.
    port.onOutput = [&](const std::string&) {
        port.ArriveAfter(100, "ATX4DT\r");
        port.ArriveAfter(5000, kReport);
        port.ArriveAfter(9000, "\r\nNO DIALTONE\r\n");
    };
    const std::string reply = CModem(&tap, clock).SendCommand("ATX4DT", 15);
    EXPECT_NE(reply.find("NO DIALTONE"), std::string::npos) << "the exchange reads all of it";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].number, "5551234");
}

// The dial step with a caller: what reached the simulated pager, and what
// the history kept.
struct PageCase {
    const char* name;
    bool callerIdInPage;
    bool dialTone;
    const char* number;
    const char* page;
};

class CallerInPage : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = testing::TempDir() + "callerid_line_XXXXXX";
        ASSERT_NE(::mkdtemp(m_dir.data()), nullptr);
        m_history = m_dir + "/history";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string History() const {
        std::ifstream in(m_history);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string m_dir;
    std::string m_history;
};

TEST_F(CallerInPage, TheNumberFollowsTheTimeAndItsLastDigitsSurviveTheCut) {
    const PageCase cases[] = {
        {"off", false, true, "5551234", "[12 05]"},
        {"on", true, true, "5551234", "[12 05] 5551234"},
        {"on, voice mail", true, false, "5551234", "[-] [12 05] 5551234"},
        // 32 keys: "*4*3*5*2" "*412*205*5" "*2", 11 digits and "#".
        {"on, voice mail, long number", true, false, "0044207946012345", "[-] [12 05] 07946012345"},
        {"on, 19 digits just fit", true, true, "1234567890123456789",
         "[12 05] 1234567890123456789"},
        {"on, 20 digits lose the first", true, true, "12345678901234567890",
         "[12 05] 2345678901234567890"},
        {"on, private number", true, true, "P", "[12 05]"},
        {"on, out of area", true, false, "O", "[-] [12 05]"},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini = WriteTestIni(
            "callerid", std::string("[Tarvox]\nNumber=5550100\nCreditCardNumber=9999\n") +
                            (c.callerIdInPage ? "[Lumido]\nCallerIdInPage=1\n" : ""));
        FakeClock clock{12, 0, 0};
        CHayesModem modem;
        modem.SetDialTone(c.dialTone);
        std::vector<std::string> pages, dials;
        modem.onPage = [&](const std::string& p) { pages.push_back(p); };
        SimulatedComm comm(clock, modem);
        CProfileStore profile(ini);
        FakePinStore pins;
        pins.m_pin = "5550";  // also the start of the pager's number
        CPageEngine engine(profile, pins, clock);
        (void)engine.AttachComm(&comm);
        std::filesystem::remove(m_history);
        CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(m_history), {});
        engine.m_pEvents = &recorder;

        recorder.CycleStarted();
        recorder.Caller({"1224", "1200", c.number, "ALICE"});
        recorder.Caller({"1224", "1201", "5550000", "BOB"});  // a second call: not this page's
        clock.Pass(299'000);
        engine.m_nDialTicks = 299;
        ASSERT_EQ(engine.DialTick(), 0);
        clock.Pass(60'000);
        comm.InBufferCount();
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0], c.page);
        EXPECT_LE(page::EncodeKeypad(c.page).size(), page::kMessageWidth);
        EXPECT_EQ(page::EncodeKeypad(c.page).back(), '#') << "the page keeps its end";

        // The history: the calls, the probe, the page as the pager shows it
        // and the dial string with the card number's and the PIN's fields
        // masked where they stand.
        const std::string history = History();
        EXPECT_NE(history.find("\tcall\tnumber=" + std::string(c.number) + "\tname=ALICE\t"),
                  std::string::npos)
            << history;
        EXPECT_NE(history.find(std::string("\tprobe\tresult=") +
                               (c.dialTone ? "dialtone" : "voicemail") + "\n"),
                  std::string::npos)
            << history;
        const std::string shown = "ATM1DT[CARD][PIN]5550100,,,,," + page::EncodeKeypad(c.page);
        EXPECT_NE(history.find(std::string("\tpage\ttext=") + c.page + "\tdial=" + shown +
                               "\tsent=yes\n"),
                  std::string::npos)
            << history;
        EXPECT_EQ(history.find("99995550"), std::string::npos) << "the PIN never reaches the file";
        EXPECT_EQ(history.find("9999"), std::string::npos) << "nor does the card number";
        std::filesystem::remove(ini);
    }
}

TEST_F(CallerInPage, TestDialPagesStayWithoutTheCaller) {
    const std::string ini =
        WriteTestIni("callerid", "[Tarvox]\nNumber=5550100\n[Lumido]\nCallerIdInPage=1\n");
    FakeClock clock{12, 0, 0};
    CHayesModem modem;
    std::vector<std::string> pages;
    modem.onPage = [&](const std::string& p) { pages.push_back(p); };
    SimulatedComm comm(clock, modem);
    CProfileStore profile(ini);
    FakePinStore pins;
    CPageEngine engine(profile, pins, clock);
    (void)engine.AttachComm(&comm);
    CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(m_history), {});
    engine.m_pEvents = &recorder;
    recorder.CycleStarted();
    recorder.Caller({"1224", "1200", "5551234", "ALICE"});

    CModem(&comm, clock).ProbeDialTone();
    const std::string dial = engine.BuildDialString();
    CModem(&comm, clock).SendCommand(dial, 0);
    recorder.TestDialDone(dial);
    clock.Pass(60'000);
    comm.InBufferCount();
    EXPECT_EQ(pages, std::vector<std::string>{"1234"});
    EXPECT_NE(History().find("\ttest-dial\ttext=1234\tdial=ATM1DT5550100,,,,,1234#\n"),
              std::string::npos)
        << History();
    std::filesystem::remove(ini);
}

// A report that comes shortly before the ring that starts the cycle belongs
// to that call (its first ring went by during an exchange, or the ring line
// started the cycle after the report's text); one from further back is an
// earlier call's, and a report after the start wins over one from before.
TEST_F(CallerInPage, AReportShortlyBeforeTheRingThatStartsTheCycleIsThatCallsToo) {
    using namespace std::chrono_literals;
    const CallerIdReport alice{"1224", "1200", "5551234", "ALICE"};
    const CallerIdReport bob{"1224", "1200", "5550000", "BOB"};
    struct Step {
        std::chrono::milliseconds at;          // from the first step
        std::optional<CallerIdReport> report;  // none: the cycle starts
        // With no report: Lumido's own commands ran from this time on and
        // took the ring that starts the cycle.
        std::optional<std::chrono::milliseconds> heldSince = {};
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* page;
        const char* ring;  // the ring record's fields
    } cases[] = {
        {"after the start", {{0ms, {}}, {2500ms, alice}}, "[12 05] 5551234", ""},
        {"4 s before the start",
         {{0ms, alice}, {4000ms, {}}},
         "[12 05] 5551234",
         "\tnumber=5551234\tname=ALICE"},
        {"10 s before the start",
         {{0ms, alice}, {10000ms, {}}},
         "[12 05] 5551234",
         "\tnumber=5551234\tname=ALICE"},
        {"an earlier call, 11 s before", {{0ms, alice}, {11000ms, {}}}, "[12 05]", ""},
        {"one from before, one after: the one after",
         {{0ms, bob}, {4000ms, {}}, {6000ms, alice}},
         "[12 05] 5551234",
         "\tnumber=5550000\tname=BOB"},
        {"the last of two from before",
         {{0ms, bob}, {1000ms, alice}, {4000ms, {}}},
         "[12 05] 5551234",
         "\tnumber=5551234\tname=ALICE"},
        {"none", {{0ms, {}}}, "[12 05]", ""},
        // Commands that ran for 30 s took the ring and, before it, the report.
        {"during 30 s of commands that took the ring",
         {{5000ms, alice}, {30000ms, {}, 0ms}},
         "[12 05] 5551234",
         "\tnumber=5551234\tname=ALICE"},
        {"before the commands that took the ring, 30 s back",
         {{0ms, bob}, {30000ms, {}, 1000ms}},
         "[12 05]",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini =
            WriteTestIni("callerid", "[Tarvox]\nNumber=5550100\n[Lumido]\nCallerIdInPage=1\n");
        FakeClock clock{12, 5, 0};
        CProfileStore profile(ini);
        FakePinStore pins;
        CPageEngine engine(profile, pins, clock);
        std::filesystem::remove(m_history);
        CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(m_history), {});
        std::chrono::steady_clock::time_point now{};
        recorder.SetMonotonic([&now] { return now; });
        for (const Step& step : c.steps) {
            now = std::chrono::steady_clock::time_point{} + step.at;
            if (step.report) {
                recorder.Caller(*step.report);
                continue;
            }
            if (step.heldSince)
                recorder.RingHeldSince(std::chrono::steady_clock::time_point{} + *step.heldSince);
            recorder.CycleStarted();
        }
        EXPECT_EQ(recorder.PageText("[12 05]"), c.page);
        EXPECT_NE(History().find(std::string("\tring") + c.ring + "\n"), std::string::npos)
            << History();
        std::filesystem::remove(ini);
    }
}

// Every family of modem and each shape it sends, end to end on the
// simulated modem: the InitString turns caller ID on, the rings and the
// report are read as the comm events read them, and the page carries the
// caller's digits.
TEST_F(CallerInPage, EveryFamilysReportReachesThePage) {
    using namespace std::chrono_literals;
    using Format = CHayesModem::CallerIdFormat;
    struct Case {
        const char* name;
        Format format;
        const char* initString;
        const char* number;
        const char* ring;  // a distinctive ring's letter, or empty
        const char* page;
    } cases[] = {
        {"+VCID=1", Format::kVcid, "AT+VCID=1", "5551234", "", "[12 05] 5551234"},
        {"+VCID=2, in hex", Format::kVcid, "AT+VCID=2", "5551234", "", "[12 05] 5551234"},
        {"#CID=1", Format::kHashCid, "AT#CID=1", "5551234", "", "[12 05] 5551234"},
        {"#CID=2, in hex, private", Format::kHashCid, "AT#CID=2", "P", "", "[12 05]"},
        {"%CCID=1, before the first ring", Format::kPercentCcid, "AT%CCID=1", "5551234", "",
         "[12 05] 5551234"},
        {"*ID1", Format::kStarId, "AT*ID1", "5551234", "", "[12 05] 5551234"},
        {"+VCID=1, distinctive ring", Format::kVcid, "AT+VCID=1", "5551234", "A",
         "[12 05] 5551234"},
        {"*ID1 turned on with another family's command", Format::kStarId, "AT+VCID=1", "5551234",
         "", "[12 05]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini = WriteTestIni(
            "callerid", std::string("[Tarvox]\nNumber=5550100\n[Lumido]\nCallerIdInPage=1\n"));
        FakeClock clock{12, 0, 0};
        CHayesModem modem;
        CHayesModem::Firmware firmware;
        firmware.callerIdFormat = c.format;
        firmware.distinctiveRing = c.ring;
        modem.SetFirmware(firmware);
        modem.SetCallerId(c.number, "ALICE");
        std::vector<std::string> pages;
        modem.onPage = [&](const std::string& p) { pages.push_back(p); };
        SimulatedComm comm(clock, modem);
        comm.SetPortOpen(true);
        CProfileStore profile(ini);
        FakePinStore pins;
        CPageEngine engine(profile, pins, clock);
        std::filesystem::remove(m_history);
        CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(m_history), {});
        CCallerIdTap tap(comm, [&](const CallerIdReport& r) { recorder.Caller(r); });
        std::vector<std::string> faults;
        tap.SetFaults([&](const std::string& f) { faults.push_back(f); });
        (void)engine.AttachComm(&tap);
        engine.m_pEvents = &recorder;
        recorder.SetFlush([&] { tap.Flush(); });
        ASSERT_TRUE(SendInitString(&tap, clock, c.initString));

        // The comm events of three rings, as the line takes them.
        modem.Ring(3, CHayesModem::TimePoint{} + std::chrono::milliseconds(clock.Elapsed()) + 1s);
        bool started = false;
        for (int i = 0; i < 150; ++i) {
            clock.Pass(100);
            tap.HoldReports(true);
            tap.ReadPending();
            const std::optional<std::string> ring = tap.TakeRing();
            if (ring && !started) {
                recorder.CycleStarted(*ring);
                started = true;
            }
            tap.HoldReports(false);
        }
        ASSERT_TRUE(started);
        clock.Pass(284'000);
        engine.m_nDialTicks = 299;
        ASSERT_EQ(engine.DialTick(), 0);
        clock.Pass(60'000);
        comm.InBufferCount();
        EXPECT_EQ(pages, std::vector<std::string>{c.page});
        EXPECT_EQ(faults, std::vector<std::string>{});
        const std::string history = History();
        EXPECT_NE(history.find(*c.ring ? std::string("\tring\tring=") + c.ring + "\n"
                                       : std::string("\tring\n")),
                  std::string::npos)
            << history;
        std::filesystem::remove(ini);
    }
}

// A distinctive ring's letter goes into the ring's record, after the caller.
TEST_F(CallerInPage, TheRingsRecordCarriesTheDistinctiveRingsLetter) {
    const std::string ini = WriteTestIni("callerid", "[Tarvox]\nNumber=5550100\n");
    FakeClock clock{12, 5, 0};
    CProfileStore profile(ini);
    FakePinStore pins;
    CPageEngine engine(profile, pins, clock);
    CLineRecorder recorder(engine, LoadLumidoSettings(profile), CHistoryFile(m_history), {});
    recorder.CycleStarted("B");
    (void)recorder.PageText("[12 05]");
    recorder.Caller({"1224", "1200", "5551234", "ALICE"});
    recorder.CycleStarted("");
    const std::string history = History();
    EXPECT_NE(history.find("\tring\tring=B\n"), std::string::npos) << history;
    EXPECT_NE(history.find("\tring\tnumber=5551234\tname=ALICE\n"), std::string::npos) << history;
    std::filesystem::remove(ini);
}

}  // namespace
