/*
 * Checks how the modem class reads, writes and waits on a serial port, with a fake port and a fake
 * clock so that waits of many seconds can be checked to the millisecond. Each test builds a Link,
 * calls modem operations on it, and then compares the result with the time elapsed, the reads made
 * or the commands written. Input and output handlers are scheduled before the call that needs
 * them, because an operation runs to its end within that call. Handlers on the port play the
 * answering modem; without one, only input scheduled by the test arrives.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FakeClock.h"
#include "FakeComm.h"
#include "modem/Modem.h"

namespace {

// The port is built on the clock and the modem on both, so the members must stay in this order:
// C++ initialises them as declared. The clock is set to 12:00 plus the given offset only after the
// modem has been built.
struct Link {
    FakeClock clock;
    FakeComm comm{clock};
    CModem modem{&comm, clock};

    explicit Link(int second = 0, int millisecond = 0) { clock.Set(12, 0, second, millisecond); }
};

// A silent modem: how long each operation takes from a given start on the
// seconds field, and what it returns.
struct SilentCase {
    const char* name;
    int second;
    int millisecond;
    std::function<int(CModem&)> run;  // returns the operation's result (text length or value)
    int expectedResult;
    // Fake time from the start set by Link to the operation's return. It is compared exactly, so a
    // change in any wait shows up here.
    int64_t expectedMs;
};

// Waits end when the seconds field reaches a value, so a start late in a second shortens them.
// Drains from 10.000 and 10.999 both end at 14.000, after 4000 and 3001 ms. From 58.300 the end
// wraps to second 2 of the next minute, after 3700 ms.
TEST(ModemSilent, EveryOperationEndsOnTheSecondsClockWithoutSpinning) {
    const SilentCase cases[] = {
        {"drain at .000", 10, 0, [](CModem& m) { return int(m.ReadReply(0).size()); }, 0, 4000},
        {"drain at .999", 10, 999, [](CModem& m) { return int(m.ReadReply(0).size()); }, 0, 3001},
        {"drain across the minute", 58, 300, [](CModem& m) { return int(m.ReadReply(0).size()); },
         0, 3700},
        {"length mode", 0, 0, [](CModem& m) { return int(m.ReadReply(12).size()); }, 0, 8000},
        {"send with delay 0", 0, 500,
         [](CModem& m) { return int(m.SendCommand("ATH0", 0).size()); }, 0, 11500},
        // The probe's 23 seconds, then its hang-up's 12.
        {"probe", 0, 0, [](CModem& m) { return int(m.ProbeDialTone()); }, 1, 35000},
        {"probe late in a second", 0, 999, [](CModem& m) { return int(m.ProbeDialTone()); }, 1,
         34001},
        {"register query", 30, 0, [](CModem& m) { return int(m.QueryRegister(8)); }, 0, 16000},
        {"wait 15 from 50", 50, 0,
         [](CModem& m) {
             // The wait has no result of its own, so the case returns 0 to fit the table. 50 + 15
             // wraps to second 5 of the next minute.
             m.WaitSeconds(15);
             return 0;
         },
         0, 15000},
        {"wait 15 from 50.7", 50, 700,
         [](CModem& m) {
             // Ends at second 5 like the case above; the 700 ms already gone count towards the
             // wait, which leaves 14300.
             m.WaitSeconds(15);
             return 0;
         },
         0, 14300},
        {"wait of 60 or more is cut to 59", 10, 0,
         [](CModem& m) {
             // 10 + 59 wraps to second 9. On a seconds field alone, a target 60 seconds away would
             // look the same as the starting second.
             m.WaitSeconds(75);
             return 0;
         },
         0, 59000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link(c.second, c.millisecond);
        EXPECT_EQ(c.run(link.modem), c.expectedResult);
        EXPECT_EQ(link.clock.Elapsed(), c.expectedMs);
        // One reading per second of waiting and a few more: a loop that does
        // not wait between readings reads the clock without end.
        EXPECT_LT(link.clock.Readings(), 3 * c.expectedMs / 1000 + 10);
        // An operation that gets no answer must still leave each exchange it entered.
        EXPECT_EQ(link.comm.ExchangeDepth(), 0);
    }
}

TEST(ModemReadReply, LengthModeStopsAtOnceWhenTheFirstReadIsLongEnough) {
    Link link;
    link.comm.ArriveAfter(200, "ATS8?\r\r\n002\r\n\r\nOK\r\n");
    EXPECT_EQ(link.modem.ReadReply(12), "ATS8?\r\r\n002\r\n\r\nOK\r\n");
    EXPECT_EQ(link.comm.InputReads(), 1);
    EXPECT_EQ(link.clock.Elapsed(), 200);
}

// Eleven characters are one short of the minimum of 12, so the read goes on until its window
// closes and then hands over what it has.
TEST(ModemReadReply, ElevenCharactersAreReturnedWhenTheWindowRunsOut) {
    Link link;
    const std::string answer = "ATH0\r\r\nOK\r\n";
    ASSERT_EQ(answer.size(), 11u);
    link.comm.ArriveAfter(200, answer);
    EXPECT_EQ(link.modem.ReadReply(12), answer);
    // The window starts after the first read (at second 0) and ends at the
    // first reading of 4; a read follows the last reading.
    EXPECT_EQ(link.clock.Elapsed(), 4000);
    // The first read, then one for each of the four seconds of the window.
    EXPECT_EQ(link.comm.InputReads(), 5);
}

// The pieces hold 5 and 8 characters, so only the second passes 12. The call returns on its
// arrival at 1500 ms, not at the next full second.
TEST(ModemReadReply, LengthModeCollectsPiecesUntilTheMinimum) {
    Link link;
    link.comm.ArriveAfter(100, "ATH0\r");
    link.comm.ArriveAfter(1500, "\r\nOK\r\n!!");
    EXPECT_EQ(link.modem.ReadReply(12), "ATH0\r\r\nOK\r\n!!");
    EXPECT_EQ(link.clock.Elapsed(), 1500);
}

TEST(ModemReadReply, DrainStopsAtTheFirstCountOfZeroAndLateCharactersWaitForTheNextCommand) {
    Link link;
    // Never called directly: it answers what is written to the port, so it has to live as long as
    // commands are sent.
    EchoingModem modem(link.comm);
    link.comm.ArriveAfter(100, "RING");
    link.comm.ArriveAfter(900, "\r\nlate\r\n");
    EXPECT_EQ(link.modem.ReadReply(0), "RING");
    EXPECT_EQ(link.comm.Pending(), "");

    const std::string reply = link.modem.SendCommand("ATH0", 0);
    EXPECT_EQ(reply, "ATH0\r\r\nOK\r\n");
    ASSERT_EQ(link.comm.Writes().size(), 1u);
    EXPECT_EQ(link.comm.Writes()[0].text, "ATH0\r");
    // The late characters were cleared before the command went out.
    EXPECT_GE(link.comm.Writes()[0].atMs, 900);
}

TEST(ModemReadReply, DrainOfAPortThatNeverFallsSilentIsBounded) {
    struct Case {
        const char* name;
        int bytesPerCount;
        int64_t costMs;
    };
    const Case cases[] = {
        {"slow chatter ends on the clock", 1, 1},
        {"fast chatter ends on the amount read", 4096, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        link.comm.chatterBytes = c.bytesPerCount;
        link.comm.chatterCostMs = c.costMs;
        const std::string text = link.modem.ReadReply(0);
        EXPECT_FALSE(text.empty());
        // The amount is checked between reads, so the last one may overshoot 64 KB by up to a
        // chunk of 4096. At that size, 16 chunks reach the limit.
        EXPECT_LE(text.size(), 64u * 1024 + 4096);
        EXPECT_LE(link.clock.Elapsed(), 10000);
    }
}

TEST(ModemSendCommand, WritesTheCommandWithOneCarriageReturnInsideAnExchange) {
    Link link;
    EchoingModem modem(link.comm);
    int depthAtWrite = -1;
    // Keeps the echoing modem's handler before it is replaced; the wrapper calls it, so the
    // commands still get their answers.
    auto answer = link.comm.onOutput;
    link.comm.onOutput = [&](const std::string& line) {
        depthAtWrite = link.comm.ExchangeDepth();
        answer(line);
    };
    link.modem.HangUp();
    link.modem.ResetModem();
    EXPECT_EQ(link.comm.WrittenTexts(), (std::vector<std::string>{"ATH0\r", "ATZ\r"}));
    EXPECT_GT(depthAtWrite, 0);
    EXPECT_EQ(link.comm.ExchangeDepth(), 0);
}

// Which replies carry the marker is the replies module's (its table); here,
// that the probe reads its reply after the whole wait and decides by it.
TEST(ModemProbe, ReadsItsReplyAfterTheWholeWait) {
    struct Case {
        const char* reply;
        int16_t expected;
    };
    const Case cases[] = {
        {"ATX4DT\r\r\nNO DIALTONE\r\n", 0},
        {"", 1},
        {"ATX4DT\r\r\nOK\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Link link;
        link.comm.onOutput = [&](const std::string&) {
            if (*c.reply)
                link.comm.ArriveAfter(2000, c.reply);
        };
        EXPECT_EQ(link.modem.ProbeDialTone(), c.expected);
        EXPECT_EQ(link.comm.WrittenTexts(), (std::vector<std::string>{"ATX4DT\r", "ATH0\r"}));
        // The reply is read after the 15-second wait, whatever came earlier.
        const int64_t written = link.comm.Writes()[0].atMs;
        // A second of slack, since a wait of 15 started partway through a second is shorter than
        // 15000 ms.
        EXPECT_GE(link.clock.Elapsed(), written + 14000);
        EXPECT_LT(link.clock.Sleeps(), 40);
    }
}

// A modem may stay off-hook after a dial with no number and give no result
// at all; the probe puts the line back once it has read its reply, and only
// that reply decides the result.
TEST(ModemProbe, HangsUpAfterReadingItsReply) {
    struct Case {
        const char* name;
        const char* probeReply;
        int64_t probeReplyAfterMs;
        const char* hangUpReply;
        int16_t expected;
    };
    const Case cases[] = {
        {"no result code, line left off-hook", "ATX4DT\r", 50, "ATH0\r\r\nOK\r\n", 1},
        {"the marker just before the read", "ATX4DT\r\r\nNO DIALTONE\r\n", 14900,
         "ATH0\r\r\nOK\r\n", 0},
        {"the hang-up's reply decides nothing", "ATX4DT\r\r\nOK\r\n", 50,
         "ATH0\r\r\nNO DIALTONE\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        // A value that differs from an empty port, so the check below fails if no hang-up was ever
        // written.
        std::string pendingAtHangUp = "?";
        link.comm.onOutput = [&](const std::string& line) {
            if (line == "ATX4DT\r") {
                link.comm.ArriveAfter(c.probeReplyAfterMs, c.probeReply);
            } else {
                // Taken at the moment the hang-up goes out, before its own reply is scheduled.
                pendingAtHangUp = link.comm.Pending();
                link.comm.ArriveAfter(50, c.hangUpReply);
            }
        };
        EXPECT_EQ(link.modem.ProbeDialTone(), c.expected);
        // Must stop the test on a mismatch, as the next line indexes both writes.
        ASSERT_EQ(link.comm.WrittenTexts(), (std::vector<std::string>{"ATX4DT\r", "ATH0\r"}));
        EXPECT_GE(link.comm.Writes()[1].atMs, link.comm.Writes()[0].atMs + 15000);
        EXPECT_EQ(pendingAtHangUp, "") << "the probe's reply was read before the hang-up";
        EXPECT_EQ(link.comm.Pending(), "") << "the hang-up's reply is read too";
        EXPECT_EQ(link.comm.ExchangeDepth(), 0);
    }
}

// The value's position follows from the length of the query: ATS8? with its CR CR LF fills
// positions 0 to 7, so the value starts at 8, for S11 at 9 and for S100 at 10. Where no number
// stands there, the result is 0, which a caller cannot tell from a register that holds 0.
TEST(ModemQueryRegister, ReadsThreeCharactersAfterTheEchoedCommand) {
    struct Case {
        const char* name;
        int16_t number;
        std::function<void(EchoingModem&)> setUp;
        int16_t expected;
    };
    const Case cases[] = {
        {"S8 default", 8, [](EchoingModem&) {}, 2},
        {"S11 holds 50, from position 9", 11, [](EchoingModem& m) { m.SetRegister(11, 50); }, 50},
        {"S10 from position 9", 10, [](EchoingModem& m) { m.SetRegister(10, 123); }, 123},
        {"S100 from position 10", 100, [](EchoingModem& m) { m.SetRegister(100, 7); }, 7},
        {"reply ends before the value", 8,
         [](EchoingModem& m) { m.SetReply("ATS8?", ""), m.ForgetRegister(8); }, 0},
        {"no echo moves the value: S6", 6, [](EchoingModem& m) { m.echo = false; }, 0},
        {"no echo moves the value: S8", 8, [](EchoingModem& m) { m.echo = false; }, 0},
        {"no echo moves the value: S11", 11, [](EchoingModem& m) { m.echo = false; }, 0},
        {"ERROR instead of a value", 8, [](EchoingModem& m) { m.SetReply("ATS8?", "ERROR"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link link;
        EchoingModem modem(link.comm);
        // Has to come before the query, which reads the registers and replies set here.
        c.setUp(modem);
        EXPECT_EQ(link.modem.QueryRegister(c.number), c.expected);
        EXPECT_EQ(link.comm.WrittenTexts().back(), "ATS" + std::to_string(c.number) + "?\r");
    }
}

TEST(ModemQueryRegister, ClearsThePortBeforeTheQuery) {
    Link link;
    EchoingModem modem(link.comm);
    link.comm.ArriveAfter(100, "RING\r\n");
    link.comm.ArriveAfter(2000, "\r\nRING\r\n");
    EXPECT_EQ(link.modem.QueryRegister(8), 2);
    // A single drain would stop soon after the first RING, as the drain test above shows; the
    // query must go on clearing until the second one at 2000 ms has gone too.
    EXPECT_GE(link.comm.Writes()[0].atMs, 2000);
}

}  // namespace
