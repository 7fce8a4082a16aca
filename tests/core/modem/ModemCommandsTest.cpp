// Lumido's own commands read to their result line over a scripted port and a
// fake clock: late and paced answers, rings that come meanwhile, the bound.

#include "modem/ModemCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeComm.h"
#include "ResultChecks.h"
#include "modem/InitString.h"

namespace {

// How a modem answers one command line, with the fake times of its bytes.
struct Answering {
    int64_t echoMs = 5;    // the echo, after the command went out
    int64_t resultMs = 0;  // the rest, after the echo
    int64_t paceMs = 0;    // above 0: one character this often
    std::function<std::string(const std::string&)> rest = [](const std::string&) {
        return std::string("\r\nOK\r\n");
    };
};

void Answer(FakeComm& comm, const Answering& a) {
    comm.onOutput = [&comm, a](const std::string& line) {
        const std::string command = line.substr(0, line.size() - 1);
        const std::string rest = a.rest(command);
        if (a.paceMs <= 0) {
            comm.ArriveAfter(a.echoMs, line);
            comm.ArriveAfter(a.echoMs + a.resultMs, rest);
            return;
        }
        const std::string all = line + rest;
        for (std::size_t i = 0; i < all.size(); ++i)
            comm.ArriveAfter(a.echoMs + static_cast<int64_t>(i) * a.paceMs, all.substr(i, 1));
    };
}

std::string OkOrErrorFor(const std::string& command) {
    return command == "AT+NOPE" ? "\r\nERROR\r\n" : "\r\nOK\r\n";
}

// Each command's result is its own however the modem times it: once all is
// over nothing is left in the port for the line to take as a ring, and the
// ERROR is blamed on the command that got it.
TEST(ModemCommands, EachResultIsItsOwnCommandsHoweverLateOrPacedItComes) {
    struct Case {
        const char* name;
        Answering answering;
    } cases[] = {
        {"at once", {5, 0, 0, OkOrErrorFor}},
        {"a few hundred ms after the echo", {5, 400, 0, OkOrErrorFor}},
        {"three seconds after the echo", {5, 3000, 0, OkOrErrorFor}},
        {"paced, a character each 10 ms", {5, 0, 10, OkOrErrorFor}},
        {"paced slowly, 150 ms a character", {5, 0, 150, OkOrErrorFor}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(12, 0, 30);
        FakeComm comm(clock);
        comm.SetPortOpen(true);
        Answer(comm, c.answering);
        const base::Result<InitStringOutcome> sent =
            SendInitString(&comm, clock, "AT+VCID=1|AT+NOPE|AT&FOOBAR|ATE1V1X4S0=0");
        ASSERT_TRUE(Succeeded(sent));
        EXPECT_EQ(sent->refused, std::vector<std::string>{"AT+NOPE"});
        EXPECT_FALSE(sent->rang);
        EXPECT_EQ(comm.WrittenTexts(), (std::vector<std::string>{"AT+VCID=1\r", "AT+NOPE\r",
                                                                 "AT&FOOBAR\r", "ATE1V1X4S0=0\r"}));
        comm.WaitForInput(60000);
        EXPECT_EQ(comm.Pending(), "") << "nothing of the answers is left over";
        EXPECT_EQ(comm.ExchangeDepth(), 0);
    }
}

TEST(ModemCommands, TheAnswerAndItsResult) {
    FakeClock clock;
    FakeComm comm(clock);
    comm.SetPortOpen(true);
    Answering a;
    a.resultMs = 300;
    a.rest = [](const std::string&) { return std::string("\r\nV2.1\r\n\r\nOK\r\n"); };
    Answer(comm, a);
    CModemCommands modem(&comm, clock);
    const CommandAnswer answer = modem.Ask("ATI3");
    EXPECT_EQ(answer.text, "ATI3\r\r\nV2.1\r\n\r\nOK\r\n");
    EXPECT_EQ(answer.result, "OK");
    EXPECT_TRUE(answer.Ok());
    EXPECT_FALSE(answer.Error());

    // After ATV0: a digit and a CR, settled when no LF follows.
    a.rest = [](const std::string&) { return std::string("0\r"); };
    Answer(comm, a);
    const CommandAnswer numeric = modem.Ask("ATV0");
    EXPECT_EQ(numeric.result, "0");
    EXPECT_TRUE(numeric.Ok());
    EXPECT_FALSE(modem.Rang());
}

// Rings that come while the commands run are not their answers; they are
// kept for the caller, who counts them once the commands are over.
TEST(ModemCommands, RingsThatComeMeanwhileAreNotedNotLost) {
    struct Case {
        const char* name;
        std::function<void(FakeComm&)> ring;
    } cases[] = {
        {"RING before the command goes out",
         [](FakeComm& comm) { comm.ArriveAfter(0, "\r\nRING\r\n"); }},
        {"RING between the echo and the late result",
         [](FakeComm& comm) { comm.ArriveAfter(200, "\r\nRING\r\n"); }},
        {"a caller-ID report",
         [](FakeComm& comm) { comm.ArriveAfter(200, "\r\nDATE=1224\r\n\r\nNMBR=5552222\r\n"); }},
        {"the ring line", [](FakeComm& comm) { comm.ringLineRose = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeComm comm(clock);
        comm.SetPortOpen(true);
        Answering a;
        a.resultMs = 400;
        Answer(comm, a);
        c.ring(comm);
        const base::Result<InitStringOutcome> sent =
            SendInitString(&comm, clock, "AT+VCID=1|AT+FCLASS=1");
        ASSERT_TRUE(Succeeded(sent));
        EXPECT_TRUE(sent->rang);
        EXPECT_TRUE(sent->refused.empty());
    }
}

// A modem slow to answer (busy with a reset, or its own start-up): however
// late its results come, each command goes out only once the one before it
// has been answered, each result is its own command's, the lateness is told
// by command, and nothing is left for the line once they are over.
TEST(ModemCommands, ALateModemIsKeptInStep) {
    struct Case {
        int lateSeconds;
        int commands;
    } cases[] = {{3, 8}, {9, 2}, {11, 1}, {11, 8}, {15, 3}, {30, 8}};
    const std::vector<std::string> all = {"AT+VCID=1", "AT+NOPE", "ATE1",  "ATV1",
                                          "ATX4",      "ATS0=0",  "AT&C1", "ATQ0"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lateSeconds) + " s late, " + std::to_string(c.commands) +
                     " commands");
        FakeClock clock(12, 0, 30);
        FakeComm comm(clock);
        comm.SetPortOpen(true);
        Answering a;
        a.resultMs = c.lateSeconds * 1000;
        a.rest = OkOrErrorFor;
        Answer(comm, a);
        const std::vector<std::string> commands(all.begin(), all.begin() + c.commands);
        std::string initString;
        for (const std::string& command : commands)
            initString += (initString.empty() ? "" : "|") + command;
        const base::Result<InitStringOutcome> sent = SendInitString(&comm, clock, initString);
        ASSERT_TRUE(Succeeded(sent));
        EXPECT_FALSE(sent->rang);
        EXPECT_EQ(sent->refused, c.commands >= 2 ? std::vector<std::string>{"AT+NOPE"}
                                                 : std::vector<std::string>{});
        ASSERT_EQ(comm.Writes().size(), commands.size());
        for (std::size_t i = 1; i < comm.Writes().size(); ++i) {
            EXPECT_GE(comm.Writes()[i].atMs - comm.Writes()[i - 1].atMs, c.lateSeconds * 1000)
                << "command " << i + 1 << " went out before the answer to the one before it";
        }
        std::vector<std::size_t> lateNumbers;
        for (const LateAnswer& late : sent->late) {
            lateNumbers.push_back(late.number);
            EXPECT_EQ(late.command, commands[late.number - 1]);
            EXPECT_EQ(late.seconds, c.lateSeconds);
        }
        std::vector<std::size_t> wanted;
        for (std::size_t n = 1;
             c.lateSeconds >= CModemCommands::kResultSeconds && n <= commands.size(); ++n)
            wanted.push_back(n);
        EXPECT_EQ(lateNumbers, wanted);
        EXPECT_TRUE(comm.lateExpected.empty()) << testing::PrintToString(comm.lateExpected);
        comm.WaitForInput(60000);
        EXPECT_EQ(comm.Pending(), "") << "nothing of the answers is left over";
        EXPECT_EQ(comm.ExchangeDepth(), 0);
    }
}

// A call that rings while a late answer is awaited is not kept waiting: the
// commands are read within the usual bound from then on, and the results
// still to come are left to the comm control as no ring.
TEST(ModemCommands, ARingEndsTheWaitForLateAnswers) {
    FakeClock clock(12, 0, 30);
    FakeComm comm(clock);
    comm.SetPortOpen(true);
    Answering a;
    a.resultMs = 30000;
    Answer(comm, a);
    comm.ArriveAfter(15000, "\r\nRING\r\n");
    const base::Result<InitStringOutcome> sent =
        SendInitString(&comm, clock, "AT+VCID=1|ATE1|ATV1");
    ASSERT_TRUE(Succeeded(sent));
    EXPECT_TRUE(sent->rang);
    // 15 s to the ring, then about one bound for each command after it.
    EXPECT_LE(clock.Elapsed(), 15000 + 2 * CModemCommands::kResultSeconds * 1000 + 1000);
    // The first result came meanwhile; the other two are still to come.
    ASSERT_EQ(sent->late.size(), 1u);
    EXPECT_EQ(sent->late[0].number, 1u);
    EXPECT_EQ(comm.lateExpected, (std::vector<std::string>{"ATE1", "ATV1"}));
}

// A modem that says nothing, or never stops talking, costs the longer wait
// for its first command (forty seconds on the clock's seconds field) and one
// bound (ten) for each after it, waited for without spinning. A flood of text
// ends the question sooner, on the size of its answer: 64 KiB and what one
// reading brought.
TEST(ModemCommands, ASilentChatteringOrFloodingModemEndsAtTheBound) {
    struct Case {
        const char* name;
        int bytesPerCount;
        int64_t costMs;
        bool endsOnTheClock;
    };
    const Case cases[] = {
        {"silent", 0, 1, true},
        {"chatter", 1, 5, true},
        {"flood", 16384, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(12, 0, 58, 500);
        FakeComm comm(clock);
        comm.SetPortOpen(true);
        comm.chatterBytes = c.bytesPerCount;
        comm.chatterCostMs = c.costMs;
        CModemCommands modem(&comm, clock);
        const CommandAnswer answer = modem.Ask("AT");
        EXPECT_EQ(answer.result, "");
        EXPECT_FALSE(modem.Rang());
        EXPECT_LT(clock.Readings(), 40000) << "it waits rather than spins";
        if (c.endsOnTheClock) {
            EXPECT_GE(clock.Elapsed(), 39000);
            EXPECT_LE(clock.Elapsed(), 40500);
            const int64_t second = clock.Elapsed();
            EXPECT_EQ(modem.Ask("ATE1").result, "");
            EXPECT_GE(clock.Elapsed() - second, 9000);
            EXPECT_LE(clock.Elapsed() - second, 10500);
            EXPECT_EQ(modem.Unanswered(), (std::vector<std::string>{"AT", "ATE1"}));
            continue;
        }
        // A reading takes what one count brought and what came while the
        // end of a line was waited for.
        EXPECT_GE(answer.text.size(), 64u * 1024);
        EXPECT_LE(answer.text.size(), 64u * 1024 + 2 * 16384);
        EXPECT_LT(clock.Elapsed(), 9000);
    }
}

// A step that ends (a close request, a lost port) sends nothing more.
TEST(ModemCommands, NothingGoesOutOnceTheStepEnds) {
    struct Ends : CStepBreak {
        bool StepEnds() override { return true; }
    } ends;
    FakeClock clock;
    FakeComm comm(clock);
    comm.SetPortOpen(true);
    comm.SetStepBreak(&ends);
    Answer(comm, {});
    EXPECT_TRUE(SendInitString(&comm, clock, "AT+VCID=1|ATE1")->refused.empty());
    EXPECT_TRUE(comm.Writes().empty());
    EXPECT_EQ(clock.Elapsed(), 0);
}

}  // namespace
