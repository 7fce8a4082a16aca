// The caller-ID report read from the modem's text, the init string, and the
// simulator's report, all without a port.

#include "modem/CallerId.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "ResultChecks.h"
#include "SimulatedComm.h"
#include "modem/InitString.h"
#include "sim/HayesModem.h"

namespace {

// The reports are those that Feed returns over all pieces, in order; flushed is the one that Flush
// still finds afterwards.
struct ReportCase {
    const char* name;
    std::vector<std::string> pieces;  // the text as the reads brought it
    std::vector<CallerIdReport> reports;
    std::optional<CallerIdReport> flushed;  // what is left when the line falls silent
};

TEST(CallerId, ReadsTheFormattedReportHoweverItComes) {
    const CallerIdReport alice{"1224", "1405", "5551234", "ALICE"};
    // A report is given once it has both number and name, whichever comes first. One without a
    // name is held back through rings, until the next call's DATE or the rest of a command's reply
    // ends it, or a flush does. When both kinds of number come, NMBR wins over DDN_NMBR in either
    // order.
    const ReportCase cases[] = {
        {"blanks around =",
         {"\r\nRING\r\n\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = ALICE\r\n\r\n"},
         {alice},
         {}},
        // What the software modem sends, before its first ring: no blanks,
        // the name first, lines of its own after the number.
        {"no blanks, name first, extra keys",
         {"\r\nDATE=1224\r\n\r\nTIME=1405\r\n\r\nNAME=ALICE\r\n\r\nNMBR=5551234\r\n\r\nANID=<NONE>"
          "\r\n\r\nNDID=1234\r\n\r\nRING\r\n"},
         {alice},
         {}},
        {"dialable directory number",
         {"DATE = 1224\r\nTIME = 1405\r\nDDN_NMBR = 5551234\r\nNAME = ALICE\r\n"},
         {alice},
         {}},
        {"both numbers, in either order",
         {"DATE = 1224\r\nTIME = 1405\r\nDDN_NMBR = 15551234\r\nNMBR = 5551234\r\n"
          "NAME = ALICE\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\nDDN_NMBR = 15551234"
          "\r\nNAME = ALICE\r\n"},
         {alice, alice},
         {}},
        {"private number, name out of area",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = P\r\nNAME = O\r\n"},
         {{"1224", "1405", "P", "O"}},
         {}},
        {"split across reads",
         {"\r\nDA", "TE = 12", "24\r", "\nTIME = 1405\r\nNMBR = 555", "1234\r\nNA", "ME = ALI",
          "CE\r", "\n"},
         {alice},
         {}},
        {"a ring between its lines",
         {"DATE = 1224\r\nTIME = 1405\r\n\r\nRING\r\n\r\nNMBR = 5551234\r\nNAME = ALICE\r\n"},
         {alice},
         {}},
        // One call's lines make one report: the name may still follow a ring.
        {"a ring between the number and the name",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n", "\r\nRING\r\n", "NAME = ALICE\r\n"},
         {alice},
         {}},
        {"no name, and rings after it: only a flush gives it",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n", "\r\nRING\r\n\r\nRING\r\n"},
         {},
         CallerIdReport{"1224", "1405", "5551234", ""}},
        {"no name and no further ring: only a flush gives it",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n"},
         {},
         CallerIdReport{"1224", "1405", "5551234", ""}},
        {"unformatted hex ignored", {"MESG = 060342\r\nRING\r\nMESG=8001\r\n"}, {}, {}},
        {"inside an exchange's reply",
         {"ATS8?\r\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n\r\n002\r\n\r\nOK\r\n"},
         {{"1224", "1405", "5551234", ""}},
         {}},
        {"two calls in a row",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\nDATE = 1224\r\nTIME = 1407\r\n"
          "NMBR = 5550000\r\nNAME = BOB\r\n"},
         {{"1224", "1405", "5551234", ""}, {"1224", "1407", "5550000", "BOB"}},
         {}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        CCallerIdReader reader;
        std::vector<CallerIdReport> got;
        // The reader has to keep an unfinished line from one call to the next: "\r\nDA", "TE = 12"
        // and "24\r" together make the one line DATE = 1224.
        for (const std::string& piece : c.pieces) {
            for (const CallerIdReport& r : reader.Feed(piece))
                got.push_back(r);
        }
        EXPECT_EQ(got, c.reports);
        // Flush hands over the held report and forgets it, so the second call below finds nothing.
        EXPECT_EQ(reader.Flush(), c.flushed);
        EXPECT_EQ(reader.Flush(), std::nullopt) << "a report is given once";
    }
}

TEST(CallerId, DescribesTheCallerAndGivesThePageItsDigits) {
    // A P or an O in place of the number is put into words and leaves the page no digits. An O as
    // the name is left out of the description, and a hyphen in a number is shown but not paged.
    struct Case {
        CallerIdReport report;
        const char* describe;
        const char* digits;
    } cases[] = {
        {{"", "", "5551234", "ALICE"}, "5551234 (ALICE)", "5551234"},
        {{"", "", "555-1234", ""}, "555-1234", "5551234"},
        {{"", "", "P", "ALICE"}, "a private number (ALICE)", ""},
        {{"", "", "O", "O"}, "an out-of-area number", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.report.Describe(), c.describe);
        EXPECT_EQ(c.report.PageDigits(), c.digits);
    }
}

TEST(InitString, SplitsAtBarsAndReportsTheCommandsThatTheModemRefused) {
    EXPECT_EQ(SplitInitString(""), std::vector<std::string>{});
    // Blanks around a command are trimmed and empty pieces dropped, so neither the lone blank
    // between two bars nor the bar at the end makes a command.
    EXPECT_EQ(SplitInitString(" AT+VCID=1 | |ATS0=0|"),
              (std::vector<std::string>{"AT+VCID=1", "ATS0=0"}));

    FakeClock clock;
    CHayesModem modem;
    std::vector<std::string> lines;
    // The modem reports each command line it receives, without its CR, so the list shows what
    // really went over the port and in which order.
    modem.onCommandLine = [&](const std::string& l) { lines.push_back(l); };
    SimulatedComm comm(clock, modem);
    comm.SetPortOpen(true);
    const base::Result<InitStringOutcome> sent =
        SendInitString(&comm, clock, "AT+VCID=1|AT+NOPE|ATE1");
    // A refused command does not make the sending fail: it is listed in the outcome, and the
    // commands after it still go out, here ATE1.
    ASSERT_TRUE(Succeeded(sent));
    EXPECT_EQ(sent->refused, std::vector<std::string>{"AT+NOPE"});
    EXPECT_FALSE(sent->rang);
    EXPECT_EQ(lines, (std::vector<std::string>{"AT+VCID=1", "AT+NOPE", "ATE1"}));
    // The callback goes on adding to the same list, so it is emptied before the next sending is
    // judged.
    lines.clear();
    EXPECT_TRUE(SendInitString(&comm, clock, "")->refused.empty());
    EXPECT_TRUE(lines.empty()) << "an empty init string sends nothing";
}

// Out of its bounds an init string is not sent at all, and the user is told why.
TEST(InitString, OutOfItsBoundsNothingIsSent) {
    // Two characters and 58 make exactly 60, the longest command that is still sent; one more S
    // below makes 61.
    const std::string sixty = "AT" + std::string(58, 'S');
    // Both bounds are inclusive: eight commands and 60 characters pass. Commands and characters
    // are counted from 1, and characters within their own command, so the LF after "ATS0=0" is at
    // character 7 of command 2.
    struct Case {
        std::string initString;
        const char* error;  // empty: within the bounds
    } cases[] = {
        {"AT+VCID=1|ATS0=0", ""},
        {"AT|AT|AT|AT|AT|AT|AT|AT", ""},
        {sixty, ""},
        {"AT|AT|AT|AT|AT|AT|AT|AT|AT", "it has 9 commands, more than 8"},
        {"AT|" + sixty + "S", "command 2 is 61 characters long, more than 60"},
        // A CR would end the command early and send the rest as a command.
        {"ATZ\rATDT911", "command 1 holds a control character (code 13 at character 4)"},
        {"AT+VCID=1|ATS0=0\nATDT911",
         "command 2 holds a control character (code 10 at character 7)"},
        {"AT\tE1", "command 1 holds a control character (code 9 at character 3)"},
        {"ATE1\x7f", "command 1 holds a control character (code 127 at character 5)"},
        {"AT\x9b"
         "2J",
         "command 1 holds a control character (code 155 at character 3)"},
    };
    for (const Case& c : cases) {
        // Printing the string this way escapes its control characters, so a CR cannot garble the
        // trace.
        SCOPED_TRACE(testing::PrintToString(c.initString));
        FakeClock clock;
        CHayesModem modem;
        std::vector<std::string> lines;
        modem.onCommandLine = [&](const std::string& l) { lines.push_back(l); };
        SimulatedComm comm(clock, modem);
        comm.SetPortOpen(true);
        const base::Result<InitStringOutcome> sent = SendInitString(&comm, clock, c.initString);
        if (*c.error == '\0') {
            EXPECT_TRUE(Succeeded(sent));
            EXPECT_EQ(lines, SplitInitString(c.initString));
        } else {
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.Error(),
                      base::Fail(base::FailureKind::kInvalid,
                                 std::string("InitString in [Lumido] is not sent: ") + c.error));
            // The whole string is checked before anything is written: in the case with the LF the
            // first command is fine by itself, and yet it must not go out.
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
        }
    }
}

TEST(SimulatedCallerId, ReportedAfterTheFirstRingOnlyWhenAskedFor) {
    using namespace std::chrono_literals;
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "AT+VCID=1" : "no AT+VCID");
        CHayesModem modem;
        // The modem is handed the time with each call, so the ten seconds of this test pass
        // without waiting.
        CHayesModem::TimePoint now{};
        modem.SetCallerId("5551234", "ALICE");
        if (asked)
            modem.Receive("AT+VCID=1\r", now);
        // Takes away the echo and the result of the command, so that the text gathered below
        // starts with the rings.
        modem.TakeOutput();
        modem.Ring(2, now + 1s);
        std::string text;
        std::vector<CallerIdReport> reports;
        CCallerIdReader reader;
        // A hundred steps of 100 ms make ten seconds, within which both rings have to come. The
        // output is fed to the reader step by step, as reads from a port would bring it.
        for (int i = 0; i < 100; ++i) {
            now += 100ms;
            modem.Advance(now);
            const std::string piece = modem.TakeOutput();
            text += piece;
            for (const CallerIdReport& r : reader.Feed(piece))
                reports.push_back(r);
        }
        // If there is no RING at all, first is npos and adding 1 wraps it to 0, so the second
        // search fails too and the one assertion below covers both.
        const std::size_t first = text.find("RING"), second = text.find("RING", first + 1);
        ASSERT_NE(second, std::string::npos) << text;
        if (!asked) {
            EXPECT_EQ(text.find("NMBR"), std::string::npos) << text;
            continue;
        }
        const std::size_t number = text.find("NMBR = 5551234\r\n");
        // A report that is missing fails here as well, since npos is greater than the position of
        // the second ring.
        EXPECT_TRUE(number > first && number < second) << text;
        ASSERT_EQ(reports.size(), 1u) << text;
        EXPECT_EQ(reports[0].number, "5551234");
        EXPECT_EQ(reports[0].name, "ALICE");
        // Only the length of the date is checked, four digits for month and day.
        EXPECT_EQ(reports[0].date.size(), 4u);
    }
}

}  // namespace
