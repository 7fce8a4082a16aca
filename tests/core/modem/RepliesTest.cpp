// The reply readers on raw bytes, as they come back from a modem.

#include "modem/Replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Replies, ResultCodesAndInformationLines) {
    struct Case {
        std::string reply;
        std::string command;
        bool ok;
        bool error;
        std::vector<std::string> info;
    };
    const std::vector<Case> cases = {
        // An echoing modem: the echo, CR LF framing, then the result.
        {"AT\r\r\nOK\r\n", "AT", true, false, {}},
        {"ATI3\r\r\nV2.1-V90\r\n\r\nOK\r\n", "ATI3", true, false, {"V2.1-V90"}},
        // Without echo, in lower case, and numeric after ATV0.
        {"\r\n5601\r\n\r\nok\r\n", "ATI", true, false, {"5601"}},
        {"ATI\r5601\r0\r", "ATI", true, false, {"5601"}},
        {"AT+VCID=?\r\r\nERROR\r\n", "AT+VCID=?", false, true, {}},
        {"AT#CID=?\r4\r", "AT#CID=?", false, true, {}},
        // "OK" inside a line is no result; a line that merely repeats the
        // command later on is information.
        {"ATI\r\r\nBOOK 2\r\nATI\r\n", "ATI", false, false, {"BOOK 2", "ATI"}},
        // Nothing, or noise.
        {"", "AT", false, false, {}},
        {"\x7f\x01", "AT", false, false, {"\x7f\x01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        EXPECT_EQ(replies::HasResult(c.reply, "OK"), c.ok);
        EXPECT_EQ(replies::HasResult(c.reply, "ERROR"), c.error);
        EXPECT_EQ(replies::InformationLines(c.reply, c.command), c.info);
    }
}

// What came back after a dial string went out, as the wait's reads gather it:
// each case's pieces are the reads, in order.
TEST(Replies, DialResult) {
    struct Case {
        std::vector<std::string> reads;
        std::string code;  // empty: no result
        bool delivered;
        bool retryable = true;
    };
    const std::string echo = "ATDT5551234,,,,#4711*0930#\r";
    const std::vector<Case> cases = {
        // Verbose, after the echo; each result once.
        {{echo + "\r\nBUSY\r\n"}, "BUSY", false},
        {{echo + "\r\nNO ANSWER\r\n"}, "NO ANSWER", false},
        {{echo + "\r\nNO DIALTONE\r\n"}, "NO DIALTONE", false},
        {{echo + "\r\nNO DIAL TONE\r\n"}, "NO DIALTONE", false},
        {{echo + "\r\nERROR\r\n"}, "ERROR", false},
        {{echo + "\r\nNO CARRIER\r\n"}, "NO CARRIER", true},
        {{echo + "\r\nOK\r\n"}, "OK", true},
        {{echo + "\r\nconnect 2400\r\n"}, "CONNECT", true},
        {{echo + "\r\nCONNECT\r\n"}, "CONNECT", true},
        // Numeric after ATV0.
        {{echo + "7\r"}, "BUSY", false},
        {{echo + "8\r"}, "NO ANSWER", false},
        {{echo + "6\r"}, "NO DIALTONE", false},
        {{echo + "4\r"}, "ERROR", false},
        {{echo + "3\r"}, "NO CARRIER", true},
        {{echo + "0\r"}, "OK", true},
        {{echo + "1\r"}, "CONNECT", true},
        // A modem that keeps a list of failed numbers refused to dial: the
        // words only, their numbers differ from modem to modem.
        {{echo + "\r\nDELAYED\r\n"}, "DELAYED", false},
        {{echo + "\r\nblacklisted\r\n"}, "BLACKLISTED", false, false},
        // Split across reads: the dial's own reply stops after a few
        // characters of the echo, whose tail (ending in a digit) and the
        // result come with the next reads.
        {{"ATDT5551234,,,", ",#4711*0930#\r\r\nBU", "SY\r\n"}, "BUSY", false},
        {{"ATDT5551234,,,,#4711*09", "30#\r", "3\r"}, "NO CARRIER", true},
        {{"ATDT5551234,,,,#4711*0937", "\r"}, "", false},
        // The echo's digits, a result word inside a line, and a numeric code
        // whose line has not ended are no result; RING is none either.
        {{echo}, "", false},
        {{"ATDT7\r"}, "", false},
        {{echo + "\r\nRING\r\n\r\nNO CARRIERS\r\n"}, "", false},
        {{echo + "7"}, "", false},
        // A verbose word is whole even before its line ends.
        {{echo + "\r\nBUSY"}, "BUSY", false},
        // The first result counts: the hang-up's OK after a BUSY does not
        // turn it into a delivery.
        {{echo + "\r\nBUSY\r\n", "\r\nOK\r\n"}, "BUSY", false},
        {{}, "", false},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& read : c.reads)
            text += read;
        SCOPED_TRACE(testing::PrintToString(text));
        const std::optional<replies::DialResult> result = replies::FindDialResult(text);
        ASSERT_EQ(result.has_value(), !c.code.empty());
        if (result) {
            EXPECT_EQ(result->code, c.code);
            EXPECT_EQ(result->delivered, c.delivered);
            EXPECT_EQ(result->retryable, c.retryable);
        }
    }
}

// A register's value stands right after the echoed query and its CR CR LF.
TEST(Replies, RegisterValue) {
    struct Case {
        std::string reply;
        int16_t value;
    };
    const std::vector<Case> cases = {
        {"ATS8?\r\r\n002\r\n\r\nOK\r\n", 2},
        {"ATS8?\r\r\n 42\r\n", 42},
        {"ATS8?\r\r\n\t-7\r\n", -7},
        {"ATS8?\r\r\n+12\r\n", 12},
        {"ATS8?\r\r\n9x9\r\n", 9},
        {"ATS8?\r\r\n\r\n0", 0},
        {"ATS8?\r\r\n1", 1},
        {"ATS8?\r\r\n", 0},
        {"", 0},
        {"ATS8?\r\r\nERROR\r\n", 0},
        // Without the echo the value is not where it is looked for.
        {"\r\n002\r\n\r\nOK\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        EXPECT_EQ(replies::RegisterValue(c.reply, "ATS8?"), c.value);
    }
    EXPECT_EQ(replies::RegisterValue("ATS100?\r\r\n007\r\n", "ATS100?"), 7);
}

TEST(Replies, TheMissingDialTone) {
    struct Case {
        std::string reply;
        bool noDialTone;
    };
    const std::vector<Case> cases = {
        {"ATX4DT\r\r\nNO DIALTONE\r\n", true},
        {"atx4dt\r\r\nno dialtone\r\n", true},
        {"\r\nNo Dial Tone\r\n", true},
        {"6\r", false},  // the numeric form carries no marker
        {"", false},
        {"ATX4DT\r\r\nOK\r\n", false},
        {"ATX4DT\r\r\nNO CARRIER\r\n", false},
        {"NOD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        EXPECT_EQ(replies::SaysNoDialTone(c.reply), c.noDialTone);
    }
}

// A command of Lumido's own read to its result line, on raw bytes as they
// come back; each case once as the text stands and once settled (nothing
// more is coming).
TEST(Replies, CommandReply) {
    struct Case {
        std::string text;
        std::string command;
        const char* result;  // nullptr: none yet
        bool rang;
        bool undecided;       // before it is settled
        const char* settled;  // the result once settled (nullptr: the same)
    };
    const std::vector<Case> cases = {
        {"AT+VCID=1\r\r\nOK\r\n", "AT+VCID=1", "OK", false, false, nullptr},
        // An echo of 12 characters or more is no answer, nor part of one.
        {"ATE1V1X4S0=0\r", "ATE1V1X4S0=0", nullptr, false, false, nullptr},
        {"ATE1V1X4S0=0\r\r\nO", "ATE1V1X4S0=0", nullptr, false, false, nullptr},
        // Its LF is still to come: the result waits for it, or for the quiet.
        {"ATE1\r\r\nOK\r", "ATE1", nullptr, false, true, "OK"},
        {"ATI3\r\r\nV2.1-V90\r\n\r\nOK\r\n", "ATI3", "OK", false, false, nullptr},
        {"AT+NOPE\r\r\nERROR\r\n", "AT+NOPE", "ERROR", false, false, nullptr},
        {"ATD5551234\r\r\nCONNECT 2400\r\n", "ATD5551234", "CONNECT 2400", false, false, nullptr},
        {"\r\nno carrier\r\n", "ATA", "no carrier", false, false, nullptr},
        {"ATI\r\r\nBOOK 2\r\n", "ATI", nullptr, false, false, nullptr},
        // A register's value is information after ATV1, the result after ATV0.
        {"ATS0?\r\r\n0\r\n\r\nOK\r\n", "ATS0?", "OK", false, false, nullptr},
        {"ATS8?\r002\r\n0\r", "ATS8?", nullptr, false, true, "0"},
        {"ATS8?\r002\r\n4\rX", "ATS8?", "4", false, false, nullptr},
        // Rings before the echo, between the echo and the result, after it.
        {"\r\nRING\r\nAT+VCID=1\r\r\nOK\r\n", "AT+VCID=1", "OK", true, false, nullptr},
        {"AT\r\r\nRING\r\n\r\nOK\r\n", "AT", "OK", true, false, nullptr},
        {"AT\r\r\nOK\r\n\r\nRING\r\n", "AT", "OK", true, false, nullptr},
        {"AT\r\r\nDATE=1224\r\n\r\nNMBR=5552222\r\n", "AT", nullptr, true, false, nullptr},
        {"AT\r2\r0\r", "AT", nullptr, true, true, "0"},
        // "RING" as part of a line, in the echo, or a line of noise is none.
        {"ATI\r\r\nRINGMASTER 9\r\n\r\nOK\r\n", "ATI", "OK", false, false, nullptr},
        {"AT S0=0 RING\r\r\nOK\r\n", "AT S0=0 RING", "OK", false, false, nullptr},
        {"\x7f\x01RING", "AT", nullptr, false, false, nullptr},
        {"", "AT", nullptr, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const replies::CommandReply now = replies::ReadCommandReply(c.text, c.command);
        EXPECT_EQ(now.result.value_or("(none)"), c.result ? c.result : "(none)");
        EXPECT_EQ(now.rang, c.rang);
        EXPECT_EQ(now.undecided, c.undecided);
        const replies::CommandReply settled = replies::ReadCommandReply(c.text, c.command, true);
        const char* want = c.settled ? c.settled : c.result;
        EXPECT_EQ(settled.result.value_or("(none)"), want ? want : "(none)");
        EXPECT_FALSE(settled.undecided);
    }

    EXPECT_TRUE(replies::HoldsRing("\r\nRING\r\n"));
    EXPECT_TRUE(replies::HoldsRing("\r\nNMBR = 5551234\r\n"));
    EXPECT_TRUE(replies::HoldsRing("2\r"));
    EXPECT_FALSE(replies::HoldsRing("\r\nOK\r\n"));
    EXPECT_FALSE(replies::HoldsRing("\r\n002\r\n"));
    EXPECT_FALSE(replies::HoldsRing("\r\nSPEED = 9600\r\n"));
    // A ring of every kind and every shape of a report's line; a command's
    // echo or answer is none.
    for (const char* ring :
         {"RING A", "RING 1", "RINGB", "DRON=5", "DROF = 40", "NMBR=5551234", "DDN = 5551234",
          "NBR = 5551234", "NAME=ARCHER L       NMBR=5071234567", "TIME: 12-24 14:05",
          "CALLER NUMBER: 5551234", "CALLER'S NUMBER: 5551234", "CALLER NAME: ALICE",
          "RINGDATE=1224TIME=1405NMBR=5551234", "MESG = 030132",
          "040F313232343134303535353531323334F1"}) {
        EXPECT_TRUE(replies::HoldsRing(std::string("\r\n") + ring + "\r\n")) << ring;
    }
    for (const char* other :
         {"RINGING", "AT+VCID=1", "AT#CID=1", "AT%CCID=1", "AT*ID1", "(0-2)", "+VCID: (0-2)",
          "0,1,2", "CONNECT 2400", "ATS0=0", "Time: unknown", "DATE: 2001-01-01"}) {
        EXPECT_FALSE(replies::HoldsRing(std::string("\r\n") + other + "\r\n")) << other;
    }
}

// After a command that went unanswered, its late result comes ahead of the
// next command's: both are read, in order.
TEST(Replies, EveryResultInOrder) {
    const replies::CommandReply reply =
        replies::ReadCommandReply("ATE1\r\r\nERROR\r\n\r\nRING\r\n\r\nOK\r\n", "ATE1");
    EXPECT_EQ(reply.results, (std::vector<std::string>{"ERROR", "OK"}));
    EXPECT_TRUE(reply.rang);
    EXPECT_EQ(replies::ReadCommandReply("0\r4\r", "", true).results,
              (std::vector<std::string>{"0", "4"}));
}

// Text that comes outside any command while late answers may still come:
// only results, their numeric forms, echoes and blank lines are late
// answers; a ring or anything else is not, nor a line that cannot become one.
TEST(Replies, UnaskedText) {
    struct Case {
        std::string text;
        std::size_t whole;
        std::size_t results;
        bool other;
        bool unended;
    };
    const std::vector<std::string> commands = {"AT+VCID=1", "ATE1"};
    const std::vector<Case> cases = {
        {"\r\nOK\r\n", 6, 1, false, false},
        {"\r\nERROR\r\n\r\nok\r\n", 15, 2, false, false},
        {"0\r4\r", 4, 2, false, false},
        {"ATE1\r\r\nOK\r\n", 11, 1, false, false},
        {"\r\n", 2, 0, false, false},
        // Still arriving: it may yet be a result or an echo.
        {"\r\nOK\r\n\r\nER", 8, 1, false, true},
        {"AT+V", 0, 0, false, true},
        // Rings, a caller's report and other lines are not late answers.
        {"\r\nOK\r\n\r\nRING\r\n", 14, 1, true, false},
        {"2\r", 2, 0, true, false},
        {"\r\nNMBR=5551234\r\n", 16, 0, true, false},
        {"\r\nNO CARRIER\r\n", 14, 0, true, false},
        {"\r\nRI", 2, 0, true, false},
        {"\x7f\x01", 0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const replies::UnaskedText read = replies::ReadUnasked(c.text, commands);
        EXPECT_EQ(read.whole, c.whole);
        EXPECT_EQ(read.results, c.results);
        EXPECT_EQ(read.other, c.other);
        EXPECT_EQ(read.unended, c.unended);
    }
}

}  // namespace
