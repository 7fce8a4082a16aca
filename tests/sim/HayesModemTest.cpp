/*
 * Drives a simulated modem through typed text and fake time, and checks every byte it sends back.
 * The Sim fixture owns the modem, a clock value that moves just when a test says so, and vectors
 * that record the command lines, dial strings and pages reported through the modem's callbacks.
 * Type feeds characters at the current fake time and Wait moves that time on. Both then drain the
 * modem's output, so each returned string holds what came since the last call. Tests set firmware,
 * faults or results first, then type, then step to just before and just onto a deadline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sim/HayesModem.h"

namespace {

using namespace std::chrono_literals;
using TimePoint = CHayesModem::TimePoint;

// The callbacks capture this, so a Sim has to stay where it was built: a copy or a moved one would
// still record into the old object.
struct Sim {
    CHayesModem modem;
    TimePoint now{};
    std::vector<std::string> lines, dials, pages;

    Sim() {
        modem.onCommandLine = [this](const std::string& l) { lines.push_back(l); };
        modem.onDial = [this](const std::string& d) { dials.push_back(d); };
        modem.onPage = [this](const std::string& p) { pages.push_back(p); };
    }
    // Fake time does not move here, so the result is the echo plus whatever the modem answers
    // without waiting. Anything due later shows up in a following Wait.
    std::string Type(const std::string& text) {
        modem.Receive(text, now);
        return modem.TakeOutput();
    }
    // The whole step reaches the modem as one Advance call, so a long wait also checks that it
    // handles several due events in a single jump.
    std::string Wait(std::chrono::milliseconds time) {
        now += time;
        modem.Advance(now);
        return modem.TakeOutput();
    }
};

TEST(HayesModem, AnswersCommandLinesLikeAClassicModem) {
    struct Case {
        const char* name;
        std::function<void(CHayesModem&)> setUp;
        const char* typed;
        const char* answer;
    };
    // The framing differs by mode. After V0 a register value loses its leading CR LF and a result
    // code is its digit and a CR, hence "002\r\n0\r". Q1 drops result codes but still echoes and
    // still prints register values. Backspace and line feed are echoed though neither ends up in
    // the command: "ATS9\b8?" runs as ATS8?. Because &F runs after its own line has arrived, that
    // line is still unechoed from E0.
    const Case cases[] = {
        {"register query S8", {}, "ATS8?\r", "ATS8?\r\r\n002\r\n\r\nOK\r\n"},
        {"register query S11", {}, "ATS11?\r", "ATS11?\r\r\n095\r\n\r\nOK\r\n"},
        {"register query S6", {}, "ATS6?\r", "ATS6?\r\r\n002\r\n\r\nOK\r\n"},
        {"prefix in lower case", {}, "at\r", "at\r\r\nOK\r\n"},
        {"prefix in mixed case", {}, "aTs8?\r", "aTs8?\r\r\n002\r\n\r\nOK\r\n"},
        {"several commands on one line",
         {},
         "ATE1 V1 X4S8?S11?\r",
         "ATE1 V1 X4S8?S11?\r\r\n002\r\n\r\n095\r\n\r\nOK\r\n"},
        {"echo off", {}, "ATE0\rATS8?\r", "ATE0\r\r\nOK\r\n\r\n002\r\n\r\nOK\r\n"},
        {"numeric result codes", {}, "ATV0S8?\rATX9\r", "ATV0S8?\r002\r\n0\rATX9\r4\r"},
        {"quiet", {}, "ATQ1\rATH0\rATS6?\r", "ATQ1\rATH0\rATS6?\r\r\n002\r\n"},
        {"set, read, reset",
         {},
         "ATS8=5S8?\rATZ\rATS8?\r",
         "ATS8=5S8?\r\r\n005\r\n\r\nOK\r\nATZ\r\r\nOK\r\nATS8?\r\r\n002\r\n\r\nOK\r\n"},
        {"factory settings",
         {},
         "ATE0S11=50\rAT&FS11?\r",
         "ATE0S11=50\r\r\nOK\r\n\r\n095\r\n\r\nOK\r\n"},
        {"identification", {}, "ATI\r", "ATI\r\r\nLumido simulated modem\r\n\r\nOK\r\n"},
        {"hang-up", {}, "ATH0\r", "ATH0\r\r\nOK\r\n"},
        {"unknown command", {}, "ATY\r", "ATY\r\r\nERROR\r\n"},
        {"result level out of range", {}, "ATX5\r", "ATX5\r\r\nERROR\r\n"},
        {"register value out of range", {}, "ATS8=300\r", "ATS8=300\r\r\nERROR\r\n"},
        {"a line without the prefix is ignored", {}, "TH0\r", "TH0\r"},
        {"backspace edits the line", {}, "ATS9\b8?\r", "ATS9\b8?\r\r\n002\r\n\r\nOK\r\n"},
        {"line feeds are ignored", {}, "AT\r\nAT\r", "AT\r\r\nOK\r\n\nAT\r\r\nOK\r\n"},
        {"no echo fault", [](CHayesModem& m) { m.SetNoEcho(true); }, "ATS8?\r",
         "\r\n002\r\n\r\nOK\r\n"},
        {"silent fault", [](CHayesModem& m) { m.SetSilent(true); }, "ATS8?\r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new modem for each case keeps registers, echo and faults from leaking into the next
        // one.
        Sim sim;
        // Cases written with {} hold an empty std::function, and calling that would throw
        // std::bad_function_call.
        if (c.setUp)
            c.setUp(sim.modem);
        EXPECT_EQ(sim.Type(c.typed), c.answer);
    }
}

// A line is logged as typed, prefix or not, while the lone CR between two commands leaves no
// entry.
TEST(HayesModem, LogsEveryCommandLine) {
    Sim sim;
    sim.Type("ATZ\r\rTH0\rATS8?\r");
    EXPECT_EQ(sim.lines, (std::vector<std::string>{"ATZ", "TH0", "ATS8?"}));
}

TEST(HayesModem, GarbageFaultSendsNoiseInsteadOfEveryByte) {
    Sim sim;
    sim.modem.SetGarbage(true);
    const std::string out = sim.Type("ATS8?\r");
    // The noise replaces bytes one for one: 6 of echo, 7 for the register value and 6 for OK make
    // 19.
    EXPECT_EQ(out.size(), std::string("ATS8?\r\r\n002\r\n\r\nOK\r\n").size());
    // With a plain char, bytes from 0x80 up would be negative where char is signed, and the
    // comparison would fail.
    for (unsigned char c : out)
        EXPECT_GE(c, 0x80);
}

TEST(HayesModem, DialWithNoNumberListensForTheDialTone) {
    struct Case {
        const char* name;
        bool dialTone;
        const char* command;
        const char* result;
    };
    // A missing tone is reported just at X4, as words or as 6 after V0. At X3 and X0, or when
    // there is a tone, the same listening time ends in NO CARRIER.
    const Case cases[] = {
        {"voice mail waiting", false, "ATX4DT\r", "\r\nNO DIALTONE\r\n"},
        {"dial tone", true, "ATX4DT\r", "\r\nNO CARRIER\r\n"},
        {"lower case", false, "atx4dt\r", "\r\nNO DIALTONE\r\n"},
        {"X3 does not detect dial tones", false, "ATX3DT\r", "\r\nNO CARRIER\r\n"},
        {"X0 knows no word for it", false, "ATX0DT\r", "\r\nNO CARRIER\r\n"},
        {"numeric", false, "ATV0X4DT\r", "6\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim;
        sim.modem.SetDialTone(c.dialTone);
        sim.modem.SetListenTime(300ms);
        EXPECT_EQ(sim.Type(c.command), c.command);  // the echo alone, at once
        EXPECT_TRUE(sim.modem.OffHook());
        EXPECT_EQ(sim.Wait(299ms), "");
        EXPECT_EQ(sim.Wait(1ms), c.result);
        EXPECT_FALSE(sim.modem.OffHook());
        EXPECT_TRUE(sim.pages.empty());
        // Back in command mode.
        EXPECT_NE(sim.Type("ATS8?\r").find("002\r\n"), std::string::npos);
    }
}

TEST(HayesModem, DialDeliversThePageAfterItsTonesAndPauses) {
    Sim sim;
    sim.Type("ATE0\r");
    // Two commas of 2 s and 18 keys of 95 ms after the "T".
    const std::string dial = "ATM1DT5550100,,*414*205*5#\r";
    EXPECT_EQ(sim.Type(dial), "");
    EXPECT_EQ(sim.dials, (std::vector<std::string>{"T5550100,,*414*205*5#"}));
    // 18 keys at 95 ms are 1710 ms and the two commas add 4000 ms, so the page is due at 5710 ms:
    // not at 5709, but one step later.
    EXPECT_EQ(sim.Wait(5709ms), "");
    EXPECT_TRUE(sim.pages.empty());
    EXPECT_EQ(sim.Wait(1ms), "");
    EXPECT_EQ(sim.pages, (std::vector<std::string>{"[14 05]"}));
    // The line stays off-hook waiting for a carrier until a key aborts it.
    EXPECT_TRUE(sim.modem.OffHook());
    // The "A" is used up as the aborting key. What is left, "TH0", has no prefix and gets no
    // answer, so NO CARRIER is not followed by OK.
    EXPECT_EQ(sim.Type("ATH0\r"), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(sim.modem.OffHook());
    EXPECT_EQ(sim.lines.back(), "TH0");
}

TEST(HayesModem, EachCommaPausesForS8Seconds) {
    // Two commas and 18 keys of 95 ms, with the comma's pause set to each.
    for (const int s8 : {0, 1, 5, 30}) {
        SCOPED_TRACE(s8);
        Sim sim;
        sim.Type("ATE0S8=" + std::to_string(s8) + "\r");
        sim.Type("ATM1DT5550100,,*414*205*5#\r");
        // With S8 at 0 the commas cost nothing and 1710 ms of tones remain; with 30 the total is
        // 61710 ms.
        const auto cost = std::chrono::milliseconds(2 * 1000 * s8 + 18 * 95);
        sim.Wait(cost - 1ms);
        EXPECT_TRUE(sim.pages.empty());
        sim.Wait(1ms);
        EXPECT_EQ(sim.pages.size(), 1u);
    }
}

TEST(HayesModem, AnyKeyAbortsADialAndThePageIsLost) {
    Sim sim;
    sim.Type("ATE0\r");
    sim.Type("ATDT5550100,,,,,1234#\r");
    // The seven digits take 665 ms and the five commas 10 s, so at 3 s the dial is still pausing,
    // well before the page.
    sim.Wait(3s);
    EXPECT_EQ(sim.Type("x"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(sim.Wait(60s), "");
    EXPECT_TRUE(sim.pages.empty());
    // The aborting "x" must not stay in the line buffer, or this command would no longer start
    // with its prefix.
    EXPECT_EQ(sim.Type("ATS8?\r"), "\r\n002\r\n\r\nOK\r\n");
}

TEST(HayesModem, WaitingForACarrierEndsAfterS7) {
    Sim sim;
    // S11=0 makes the tones take no time, so the page is out at once and the waits below, 1 + 9998
    // + 1 ms, add up to the 10 s of S7.
    sim.Type("ATE0S7=10S11=0\r");
    sim.Type("ATDT1#\r");
    EXPECT_EQ(sim.Wait(1ms), "");
    EXPECT_EQ(sim.pages, (std::vector<std::string>{"1"}));
    EXPECT_EQ(sim.Wait(9998ms), "");
    EXPECT_EQ(sim.Wait(1ms), "\r\nNO CARRIER\r\n");
}

TEST(HayesModem, RingsTheFirmwaresIntervalApartForTheGivenCount) {
    struct Case {
        const char* name;
        CHayesModem::Firmware firmware;
        std::chrono::milliseconds interval;
    };
    const Case cases[] = {
        {"classic", CHayesModem::Firmware::Classic(), 6s},
        {"strict", CHayesModem::Firmware::Strict(), 5s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim;
        sim.modem.SetFirmware(c.firmware);
        // The time given is that of the first ring; the others follow at the interval, at 1, 7 and
        // 13 s for the classic firmware and 1, 6 and 11 s for the strict one.
        sim.modem.Ring(3, sim.now + 1s);
        EXPECT_EQ(sim.modem.NextDeadline(), sim.now + 1s);
        EXPECT_EQ(sim.Wait(1s), "\r\nRING\r\n");
        EXPECT_EQ(sim.Wait(c.interval - 1ms), "");
        EXPECT_EQ(sim.Wait(1ms), "\r\nRING\r\n");
        EXPECT_EQ(sim.Wait(c.interval), "\r\nRING\r\n");
        EXPECT_EQ(sim.Wait(60s), "");
        // TimePoint::max() is how the modem says that nothing is scheduled.
        EXPECT_EQ(sim.modem.NextDeadline(), TimePoint::max());
    }
}

// A modem that answers late: the echo at once, everything it makes after
// that (results, rings) the delay later, in order.
TEST(HayesModem, AnswersLateAfterAnEchoAtOnce) {
    Sim sim;
    sim.modem.SetAnswerDelay(400ms);
    EXPECT_EQ(sim.Type("ATE1V1X4S0=0\r"), "ATE1V1X4S0=0\r");
    // A held-back answer counts as a deadline, so a caller sleeping until NextDeadline wakes in
    // time to send it.
    EXPECT_EQ(sim.modem.NextDeadline(), sim.now + 400ms);
    EXPECT_EQ(sim.Wait(399ms), "");
    EXPECT_EQ(sim.Wait(1ms), "\r\nOK\r\n");
    sim.modem.Ring(1, sim.now);
    EXPECT_EQ(sim.Type("AT+NOPE\r"), "AT+NOPE\r");
    // The ring was due before the command was typed, so it keeps its place ahead of the ERROR
    // although both are released together.
    EXPECT_EQ(sim.Wait(400ms), "\r\nRING\r\n\r\nERROR\r\n");
    EXPECT_EQ(sim.modem.NextDeadline(), TimePoint::max());
}

TEST(HayesModem, StrictFirmwareAnswersItsOwnRegisters) {
    struct Case {
        const char* typed;
        const char* answer;
    };
    // The last case shows that Z goes back to this firmware's own 005, not to the classic 002.
    const Case cases[] = {
        {"ATS8?\r", "ATS8?\r\r\n005\r\n\r\nOK\r\n"},
        {"ATS6?\r", "ATS6?\r\r\n001\r\n\r\nOK\r\n"},
        {"ATS7?\r", "ATS7?\r\r\n060\r\n\r\nOK\r\n"},
        // No value for the tone time, only the result code; also once set.
        {"ATS11?\r", "ATS11?\r\r\nOK\r\n"},
        {"ATS11=50S11?\r", "ATS11=50S11?\r\r\nOK\r\n"},
        {"ATS8=2\rATZ\rATS8?\r", "ATS8=2\r\r\nOK\r\nATZ\r\r\nOK\r\nATS8?\r\r\n005\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Sim sim;
        sim.modem.SetFirmware(CHayesModem::Firmware::Strict());
        EXPECT_EQ(sim.Type(c.typed), c.answer);
    }
}

TEST(HayesModem, StrictFirmwareWithADialToneStaysOffHookAfterADialWithNoNumber) {
    struct Case {
        const char* name;
        const char* release;
        const char* answer;
    };
    const Case cases[] = {
        {"hang-up", "ATH0\r", "ATH0\r\r\nOK\r\n"},
        {"reset", "ATZ\r", "ATZ\r\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim;
        sim.modem.SetFirmware(CHayesModem::Firmware::Strict());
        // No SetDialTone call is needed here, since a new modem has a dial tone.
        EXPECT_EQ(sim.Type("ATX4DT\r"), "ATX4DT\r");
        // This is twice the strict firmware's S7 of 60 s, so the carrier timeout does not end this
        // state either.
        EXPECT_EQ(sim.Wait(120s), "") << "no result code, ever";
        EXPECT_TRUE(sim.modem.OffHook());
        // Commands still run, a ring is not shown, and a dial is refused.
        EXPECT_EQ(sim.Type("ATS8?\r"), "ATS8?\r\r\n005\r\n\r\nOK\r\n");
        sim.modem.Ring(1, sim.now);
        EXPECT_EQ(sim.Wait(1ms), "");
        EXPECT_EQ(sim.Type("ATDT5550100,1#\r"), "ATDT5550100,1#\r\r\nERROR\r\n");
        // The refused dial never reached onDial; the single entry is the dial with no number.
        EXPECT_EQ(sim.dials, (std::vector<std::string>{"T"}));

        EXPECT_EQ(sim.Type(c.release), c.answer);
        EXPECT_FALSE(sim.modem.OffHook());
        sim.Type("ATDT5550100,1#\r");
        EXPECT_EQ(sim.Wait(5s), "");
        EXPECT_EQ(sim.pages, (std::vector<std::string>{"1"}));
    }
}

TEST(HayesModem, StrictFirmwareFindsNoDialToneAtOnce) {
    Sim sim;
    sim.modem.SetFirmware(CHayesModem::Firmware::Strict());
    sim.modem.SetDialTone(false);
    // The answer is already in Type's output, without the listening time that the classic firmware
    // spends first.
    EXPECT_EQ(sim.Type("ATX4DT\r"), "ATX4DT\r\r\nNO DIALTONE\r\n");
    EXPECT_FALSE(sim.modem.OffHook());
    // Only the echo comes back: the missing tone is not reported at once when there is a number to
    // dial.
    EXPECT_EQ(sim.Type("ATDT5550100\r"), "ATDT5550100\r");
    EXPECT_EQ(sim.dials, (std::vector<std::string>{"T", "T5550100"}));
}

TEST(HayesModem, ChatterNeverFallsSilentAndHasNoLetters) {
    Sim sim;
    sim.modem.SetChatter(true, sim.now);
    std::string out;
    for (int i = 0; i < 20; ++i) {
        ASSERT_LE(sim.modem.NextDeadline(), sim.now + 50ms);
        out += sim.Wait(50ms);
    }
    // Twenty steps of 50 ms make one second of chatter, so the bounds mean between 45 and 50 bytes
    // a step on average.
    EXPECT_GT(out.size(), 900u);
    EXPECT_LT(out.size(), 1000u);
    for (char c : out)
        EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(c)));
}

TEST(HayesModem, DecodesThePageAfterTheLastComma) {
    struct Case {
        const char* dialString;
        const char* page;
    };
    // A star and a digit form one code: *4 gives "[", *5 gives "]", *2 a space, *3 a dash and *1 a
    // "U". So *414*205*5 reads as "[", 14, space, 05, "]". The # ends the page and drops the 99
    // after it. With no comma the whole string is decoded, and an unknown code such as *6 or a
    // lone star stays as it is.
    const Case cases[] = {
        {"T5550100,,,,,*414*205*5#", "[14 05]"},
        {"T5550100,,,,,*4*3*5*2*414*205*5#", "[-] [14 05]"},
        {"T9,5551234,,1234#", "1234"},
        {"12*1#99", "12U"},
        {"T5550100,,", ""},
        {"T,*6*2*#", "*6 *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialString);
        EXPECT_EQ(CHayesModem::DecodePage(c.dialString), c.page);
    }
}

// Each answer of the far end to a dial, verbose and after ATV0: the refusals
// come after the set time and reach no pager; the others after the tones.
TEST(HayesModem, AnswersADialWithTheResultItIsSetTo) {
    struct Case {
        const char* result;
        const char* numeric;
        bool paged;
    };
    const Case cases[] = {
        {"BUSY", "7", false},   {"NO ANSWER", "8", false}, {"NO DIALTONE", "6", false},
        {"ERROR", "4", false},  {"NO CARRIER", "3", true}, {"OK", "0", true},
        {"CONNECT", "1", true},
    };
    for (const Case& c : cases) {
        for (const bool verbose : {true, false}) {
            SCOPED_TRACE(std::string(c.result) + (verbose ? " verbose" : " numeric"));
            Sim sim;
            // An assertion that stops the test, because the checks below mean nothing if the
            // result was not accepted.
            ASSERT_TRUE(sim.modem.SetDialResult(c.result, 3000ms));
            if (!verbose)
                sim.Type("ATV0\r");
            EXPECT_EQ(sim.Type("ATDT5551234,12#\r"), "ATDT5551234,12#\r");
            // The ten keys and one comma take 950 + 2000 = 2950 ms and the refusals come at 3000
            // ms. Silence up to 2900 ms and an answer by 3100 ms therefore fits both kinds.
            EXPECT_EQ(sim.Wait(2900ms), "");
            EXPECT_EQ(sim.Wait(200ms), verbose ? "\r\n" + std::string(c.result) + "\r\n"
                                               : std::string(c.numeric) + "\r");
            EXPECT_EQ(sim.pages.size(), c.paged ? 1u : 0u);
            // Even after OK or CONNECT the modem is back on-hook and takes commands; no data mode
            // follows.
            EXPECT_FALSE(sim.modem.OffHook());
            EXPECT_EQ(sim.Type("AT\r"), verbose ? "AT\r\r\nOK\r\n" : "AT\r0\r");
        }
    }
    CHayesModem modem;
    // RING is something the modem can print, but not an outcome of a dial, so it is turned down.
    EXPECT_FALSE(modem.SetDialResult("RING"));
}

}  // namespace
