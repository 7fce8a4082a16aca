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
#include "modem/Replies.h"
#include "sim/HayesModem.h"

namespace {

// It starts and ends with a line break, so it can stand between two rings as a piece of its own.
const char* const kReportAlice =
    "\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = ALICE\r\n";

struct ReportCase {
    const char* name;
    // One element is one call of Feed, so a cut between elements is a cut between two reads.
    std::vector<std::string> pieces;  // the text as the reads brought it
    // What the Feed calls gave together, in order; a report that only a flush brings out belongs
    // in the next field.
    std::vector<CallerIdReport> reports;
    std::optional<CallerIdReport> flushed;  // what is left when the line falls silent
    // The last ring line's letter or number ("" for a plain RING); none
    // when the text held no ring.
    std::optional<std::string> ring = std::nullopt;
};

TEST(CallerId, ReadsTheFormattedReportHoweverItComes) {
    // The fields stand in the order date, time, number, name, whatever order the modem sent them
    // in.
    const CallerIdReport alice{"1224", "1405", "5551234", "ALICE"};
    // Feed gives a report once number and name are both there, in either order. Without a name it
    // is held for Flush, unless a new DATE or the rest of a command's reply closes it first. NMBR
    // outweighs DDN_NMBR wherever it stands: 15551234 and then 5551234, or the reverse, both give
    // 5551234. An empty {} for the flushed report means none, and a case that leaves out the ring
    // expects none, which differs from "", a plain RING.
    const ReportCase cases[] = {
        {"blanks around =",
         {"\r\nRING\r\n\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = ALICE\r\n\r\n"},
         {alice},
         {},
         ""},
        // What the software modem sends, before its first ring: no blanks,
        // the name first, lines of its own after the number.
        {"no blanks, name first, extra keys",
         {"\r\nDATE=1224\r\n\r\nTIME=1405\r\n\r\nNAME=ALICE\r\n\r\nNMBR=5551234\r\n\r\nANID=<NONE>"
          "\r\n\r\nNDID=1234\r\n\r\nRING\r\n"},
         {alice},
         {},
         ""},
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
         {},
         ""},
        // One call's lines make one report: the name may still follow a ring.
        {"a ring between the number and the name",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n", "\r\nRING\r\n", "NAME = ALICE\r\n"},
         {alice},
         {},
         ""},
        {"no name, and rings after it: only a flush gives it",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n", "\r\nRING\r\n\r\nRING\r\n"},
         {},
         CallerIdReport{"1224", "1405", "5551234", ""},
         ""},
        {"no name and no further ring: only a flush gives it",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n"},
         {},
         CallerIdReport{"1224", "1405", "5551234", ""}},
        {"unformatted hex ignored", {"MESG = 060342\r\nRING\r\nMESG=8001\r\n"}, {}, {}, ""},
        {"inside an exchange's reply",
         {"ATS8?\r\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n\r\n002\r\n\r\nOK\r\n"},
         {{"1224", "1405", "5551234", ""}},
         {}},
        {"two calls in a row",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\nDATE = 1224\r\nTIME = 1407\r\n"
          "NMBR = 5550000\r\nNAME = BOB\r\n"},
         {{"1224", "1405", "5551234", ""}, {"1224", "1407", "5550000", "BOB"}},
         {}},
        {"no blanks, after the first ring",
         {"\r\nRING\r\n\r\nDATE=1224\r\nTIME=1405\r\nNMBR=5551234\r\nNAME=ALICE\r\n"},
         {alice},
         {},
         ""},
        {"an empty TIME=",
         {"DATE = 1224\r\nTIME=\r\nNMBR = 5551234\r\nNAME = ALICE\r\n"},
         {{"1224", "", "5551234", "ALICE"}},
         {}},
        {"DDN", {"DATE=1224\r\nTIME=1405\r\nDDN=5551234\r\nNAME=ALICE\r\n"}, {alice}, {}},
        {"NBR", {"DATE = 1224\r\nTIME = 1405\r\nNBR = 5551234\r\nNAME = ALICE\r\n"}, {alice}, {}},
        {"CALLER NUMBER: and CALLER NAME: after TIME:",
         {"\r\nRING\r\n\r\nTIME: 12-24 14:05\r\nCALLER NUMBER: 5551234\r\nCALLER NAME: ALICE"
          "\r\n\r\nRING\r\n"},
         {alice},
         {},
         ""},
        {"CALLER'S NUMBER: and no name",
         {"\r\nRING\r\n\r\nTIME: 12-24 14:05\r\nCALLER'S NUMBER: 5551234\r\n\r\nRING\r\n"},
         {},
         CallerIdReport{"1224", "1405", "5551234", ""},
         ""},
        {"several fields on one line, a name with a blank",
         {"DATE=1224 TIME=1405\r\nNAME=ARCHER L       NMBR=5071234567\r\n"},
         {{"1224", "1405", "5071234567", "ARCHER L"}},
         {}},
        {"run together after a RING",
         {"\r\nRINGDATE=1224TIME=1405NMBR=5551234NAME=ALICE\r\n"},
         {alice},
         {},
         ""},
        {"after a RING on one line, with blanks",
         {"\r\nRING  DATE = 1224  TIME = 1405  NMBR = 5551234  NAME = ALICE\r\n"},
         {alice},
         {},
         ""},
        // The number again, masked: the first, real one is the caller's.
        {"a number sent twice, the second masked, before the name",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5559876\r\nNMBR = O\r\nNAME = JANE ROE\r\n"},
         {{"1224", "1405", "5559876", "JANE ROE"}},
         {}},
        {"a number sent twice, the second masked, after the name",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5559876\r\nNAME = JANE ROE\r\nNMBR = O\r\n"},
         {{"1224", "1405", "5559876", "JANE ROE"}},
         {}},
        {"reasons in words",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = PRIVATE\r\nNAME = Unavailable\r\n"
          "DATE = 1224\r\nTIME = 1406\r\nNMBR = OUT OF AREA\r\nNAME = ANONYMOUS\r\n"},
         {{"1224", "1405", "P", "O"}, {"1224", "1406", "O", "P"}},
         {}},
        {"a lone backspace for the name is no name",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = \x08\r\n"},
         {{"1224", "1405", "5551234", ""}},
         {}},
        // What the caller sent stays whole: an "=" is no key of its own, and
        // the controls around a name are the name's, to be shown spelt out.
        {"an = in the number and controls around the name",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 555;c;ZXZpbA==\r\nNAME = \x1b]0;X\x07 A\x08\r\n"},
         {{"1224", "1405", "555;c;ZXZpbA==", "\x1b]0;X\x07 A\x08"}},
         {}},
        {"MESG anywhere",
         {"MESG = 030132\r\nDATE = 1224\r\nTIME = 1405\r\nMESG = 0A01\r\nNMBR = 5551234\r\n"
          "MESG=8001\r\nNAME = ALICE\r\nMESG = 0A01\r\n"},
         {alice},
         {}},
        {"between the second and the third ring",
         {"\r\nRING\r\n\r\nRING\r\n", kReportAlice, "\r\nRING\r\n"},
         {alice},
         {},
         ""},
        // A distinctive ring is a ring: never a report's end, never a new call.
        {"RING A between the number and the name",
         {"\r\nRING A\r\n\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n\r\nRING A\r\n"
          "\r\nNAME = ALICE\r\n"},
         {alice},
         {},
         "A"},
        {"RING 1 with its cadence lines",
         {"DRON=5\r\nDROF=40\r\nRING 1\r\nDATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n"
          "DRON=5\r\nDROF=40\r\nRING 1\r\nNAME = ALICE\r\n"},
         {alice},
         {},
         "1"},
        {"RINGB run together, the number only",
         {"DATE = 1224\r\nTIME = 1405\r\nNMBR = 5551234\r\n\r\nRINGB\r\n"},
         {},
         CallerIdReport{"1224", "1405", "5551234", ""},
         "B"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader keeps half a line and half a report from one Feed to the next, so a case must
        // not inherit another's.
        CCallerIdReader reader;
        std::vector<CallerIdReport> got;
        for (const std::string& piece : c.pieces) {
            // A piece may end inside a key or a number, as "\r\nDA" and "NMBR = 555" do; nothing
            // may come out of such a half until the rest of its line is in.
            for (const CallerIdReport& r : reader.Feed(piece))
                got.push_back(r);
        }
        // Comparing the whole list also catches a report given twice, as when a masked second
        // number follows a name that had already completed the report.
        EXPECT_EQ(got, c.reports);
        // Asked after the last piece, in the place of a line that has fallen silent: a report
        // still waiting for its name comes out here, with the name empty.
        EXPECT_EQ(reader.Flush(), c.flushed);
        EXPECT_EQ(reader.Flush(), std::nullopt) << "a report is given once";
        // The ring is kept apart from the report and outlives the flush. Rings in the middle of a
        // report count too: the two RING A lines give "A".
        EXPECT_EQ(reader.TakeRing(), c.ring);
        // Lines that the reader passes over, such as MESG or the cadence lines, are not faults.
        EXPECT_EQ(reader.TakeFaults(), std::vector<std::string>{});
    }
}

// The message as the exchange sent it, in hex on a line of its own.
TEST(CallerId, ReadsTheUnformattedMessageAndIgnoresOneThatIsNotWhole) {
    const CallerIdReport alice{"1224", "1405", "5551234", "ALICE"};
    // The faults below add their reason to this text, so the wording is compared whole.
    const std::string ignored = "The modem's caller-ID message is ignored: ";
    // The second byte is the length of what follows it, without the checksum: 1A is 26, and with
    // type, length and checksum the message has 29 bytes. The one cut short has 25 of them, the
    // longer one 30. The bad checksum differs from the good message in its last digit alone, EF
    // for EE. In the parameter case 09 promises nine bytes where three are left, while length and
    // checksum are right, so that no other check can be the one that fails.
    struct Case {
        const char* name;
        const char* line;
        std::optional<CallerIdReport> report;
        std::string fault;  // said, and nothing reported
    } cases[] = {
        {"single data message", "040F313232343134303535353531323334F1",
         CallerIdReport{"1224", "1405", "5551234", ""}, ""},
        {"single, with blanks between the bytes",
         "04 0F 31 32 32 34 31 34 30 35 35 35 35 31 32 33 34 F1",
         CallerIdReport{"1224", "1405", "5551234", ""}, ""},
        {"single, private number", "040931323234313430355010",
         CallerIdReport{"1224", "1405", "P", ""}, ""},
        {"multiple data message", "801A010831323234313430350207353535313233340705414C494345EE",
         alice, ""},
        {"multiple, lower case", "801a010831323234313430350207353535313233340705414c494345ee",
         alice, ""},
        {"multiple, reasons for absence and the call's type",
         "80130108313232343134303511010104015008014F11", CallerIdReport{"1224", "1405", "P", "O"},
         ""},
        {"multiple, out of area with a name",
         "80170108313232343134303504014F07084A414E4520524F4546",
         CallerIdReport{"1224", "1405", "O", "JANE ROE"}, ""},
        {"message waiting: nobody's call", "060342424231", {}, ""},
        {"cut short",
         "801A010831323234313430350207353535313233340705414C",
         {},
         ignored + "it is cut short (25 of 29 bytes)"},
        {"bad checksum",
         "801A010831323234313430350207353535313233340705414C494345EF",
         {},
         ignored + "its checksum is wrong"},
        {"longer than its length",
         "801A010831323234313430350207353535313233340705414C494345EE00",
         {},
         ignored + "it is longer than its length says (30 bytes, not 29)"},
        {"a parameter past the end",
         "80050209353535D1",
         {},
         ignored + "a parameter runs past the message's end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCallerIdReader reader;
        // The message stands on a line of its own between two rings, and a single Feed brings it
        // all.
        std::vector<CallerIdReport> got =
            reader.Feed(std::string("\r\nRING\r\n\r\n") + c.line + "\r\n\r\nRING\r\n");
        // Unlike a report in plain lines, a message is whole at the end of its line: even without
        // a name it comes from Feed, and nothing waits for a flush.
        EXPECT_EQ(reader.Flush(), std::nullopt);
        const std::vector<std::string> faults = reader.TakeFaults();
        if (c.report) {
            EXPECT_EQ(got, std::vector<CallerIdReport>{*c.report});
        } else {
            EXPECT_EQ(got, std::vector<CallerIdReport>{});
        }
        // A report and a fault exclude each other, and the message-waiting case expects neither:
        // it is well formed but no call, so it is dropped without a word.
        EXPECT_EQ(faults,
                  c.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fault});
        // Despite its name the function also says yes to a message line with no RING in it, and
        // does so for the damaged ones too.
        EXPECT_TRUE(replies::HoldsRing(std::string(c.line) + "\r\n"))
            << "a call's line, not a command's answer";
    }
    // Not a message at all: a register's value, a product code.
    for (const char* line : {"002", "800123", "0400"}) {
        // 800123 and 0400 begin with the same two digits as real messages, so the first byte alone
        // must not decide; a mistake here would bring a false report or a false fault.
        SCOPED_TRACE(line);
        CCallerIdReader reader;
        EXPECT_EQ(reader.Feed(std::string("\r\n") + line + "\r\n"), std::vector<CallerIdReport>{});
        EXPECT_EQ(reader.TakeFaults(), std::vector<std::string>{});
        // The reverse of the check above: these lines can be what a command asked for, and must
        // not be taken for a call's.
        EXPECT_FALSE(replies::HoldsRing(std::string(line) + "\r\n"));
    }
}

TEST(CallerId, DescribesTheCallerAndGivesThePageItsDigits) {
    // The description keeps the number as it came, 555-1234, while the page gets its digits alone,
    // 5551234. A number that is P or O turns into words and gives the page no digits. A name that
    // is only a reason, as the O in the last case, is left out of the description.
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
    // Of the five parts between the bars, if the blank one and the empty one at the end are
    // counted, just the commands remain, with the blanks around them taken off.
    EXPECT_EQ(SplitInitString(" AT+VCID=1 | |ATS0=0|"),
              (std::vector<std::string>{"AT+VCID=1", "ATS0=0"}));

    FakeClock clock;
    CHayesModem modem;
    std::vector<std::string> lines;
    // The hook records what reaches the modem, so the checks rest on what was sent and not only on
    // what the call returned.
    modem.onCommandLine = [&](const std::string& l) { lines.push_back(l); };
    SimulatedComm comm(clock, modem);
    comm.SetPortOpen(true);
    // The refused command stands in the middle on purpose: ATE1 after it must still be sent, and
    // the whole still counts as a success, with the refusal listed in the outcome.
    const base::Result<InitStringOutcome> sent =
        SendInitString(&comm, clock, "AT+VCID=1|AT+NOPE|ATE1");
    ASSERT_TRUE(Succeeded(sent));
    EXPECT_EQ(sent->refused, std::vector<std::string>{"AT+NOPE"});
    // No call comes in while the commands run, so the outcome must not claim a ring.
    EXPECT_FALSE(sent->rang);
    EXPECT_EQ(lines, (std::vector<std::string>{"AT+VCID=1", "AT+NOPE", "ATE1"}));
    // Emptied so that the last check sees the second sending alone.
    lines.clear();
    EXPECT_TRUE(SendInitString(&comm, clock, "")->refused.empty());
    EXPECT_TRUE(lines.empty()) << "an empty init string sends nothing";
}

// Out of its bounds an init string is not sent at all, and the user is told why.
TEST(InitString, OutOfItsBoundsNothingIsSent) {
    // Two letters and 58 more make 60 characters, the longest command that is taken; one more S
    // below makes 61.
    const std::string sixty = "AT" + std::string(58, 'S');
    // Both limits are tried from either side: 8 and 9 commands, 60 and 61 characters. Commands and
    // characters are counted from 1, and the characters within their own command: in
    // "AT+VCID=1|ATS0=0\nATDT911" the line feed follows the six characters of ATS0=0, so it is
    // character 7 of command 2. The byte 9b must be told as 155, which a signed char would make
    // negative.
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
        // PrintToString spells out the control characters, which would otherwise garble the trace.
        SCOPED_TRACE(testing::PrintToString(c.initString));
        FakeClock clock;
        // A new modem and port for each string, so that the recorded lines belong to this one
        // alone.
        CHayesModem modem;
        std::vector<std::string> lines;
        modem.onCommandLine = [&](const std::string& l) { lines.push_back(l); };
        SimulatedComm comm(clock, modem);
        comm.SetPortOpen(true);
        const base::Result<InitStringOutcome> sent = SendInitString(&comm, clock, c.initString);
        if (*c.error == '\0') {
            EXPECT_TRUE(Succeeded(sent));
            // Within the bounds the commands arrive as the splitter gives them, none dropped or
            // joined.
            EXPECT_EQ(lines, SplitInitString(c.initString));
        } else {
            // An assertion and not an expectation, because the error below exists only when the
            // call failed.
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.Error(),
                      base::Fail(base::FailureKind::kInvalid,
                                 std::string("InitString in [Lumido] is not sent: ") + c.error));
            // In "AT+VCID=1|ATS0=0\nATDT911" the first command is fine by itself, yet it must not
            // go out either: the whole string has to be checked before the first command is sent.
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
        }
    }
}

// Each caller-ID family of the simulator: its own command turns caller ID
// on, the report comes in the family's shape where the family sends it, and
// the reader reads every one of them.
TEST(SimulatedCallerId, EachFamilyReportsInItsShapeOnceItsCommandTurnsItOn) {
    using namespace std::chrono_literals;
    using Format = CHayesModem::CallerIdFormat;
    struct Case {
        const char* name;
        Format format;
        const char* command;  // empty: caller ID is left off
        // It does two jobs: it marks the place of the report in the text, and, when empty, it says
        // that the command is refused or was never given.
        const char* shape;    // how the number stands in the text; empty: no report
        // Set for the one family here whose report is expected ahead of the first RING; the others
        // must send theirs between the first and the second.
        bool beforeFirstRing = false;
    } cases[] = {
        {"off", Format::kVcid, "", ""},
        {"+VCID=1", Format::kVcid, "AT+VCID=1", "\r\nNMBR = 5551234\r\n"},
        {"+VCID=2, in hex", Format::kVcid, "AT+VCID=2",
         "\r\n801A0108"},  // the multiple data message's type, length, date
        {"#CID=1", Format::kHashCid, "AT#CID=1", "\r\nNMBR=5551234\r\n"},
        {"#CID=2, in hex", Format::kHashCid, "AT#CID=2", "\r\n801A0108"},
        {"%CCID=1", Format::kPercentCcid, "AT%CCID=1", "NAME=ALICE\r\n\r\nNMBR=5551234\r\n", true},
        {"*ID1", Format::kStarId, "AT*ID1", "\r\nCALLER NUMBER: 5551234\r\nCALLER NAME: ALICE"},
        // Another family's command is refused and turns nothing on.
        {"+VCID=1 on a #CID modem", Format::kHashCid, "AT+VCID=1", ""},
        {"#CID=1 on a modem without caller ID", Format::kNone, "AT#CID=1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHayesModem modem;
        CHayesModem::Firmware firmware;
        firmware.callerIdFormat = c.format;
        modem.SetFirmware(firmware);
        // Time moves only where the test moves it, so the ten seconds below take no real waiting.
        CHayesModem::TimePoint now{};
        modem.SetCallerId("5551234", "ALICE");
        if (*c.command != '\0') {
            modem.Receive(std::string(c.command) + "\r", now);
            const std::string answer = modem.TakeOutput();
            // OK is expected exactly where a report is: a family that does not know the command
            // must refuse it and not merely stay silent about the caller. Taking the output here
            // also keeps the answer out of the text searched below.
            EXPECT_EQ(answer.find("OK") != std::string::npos, *c.shape != '\0') << answer;
        }
        // Two rings, because the place of the report is judged by what stands between them.
        modem.Ring(2, now + 1s);
        std::string text;
        std::vector<CallerIdReport> reports;
        CCallerIdReader reader;
        // A hundred steps of 100 ms make ten seconds, with the ringing due to start after the
        // first.
        for (int i = 0; i < 100; ++i) {
            now += 100ms;
            modem.Advance(now);
            // The reader gets the output step by step, as it would from a port, while the joined
            // text serves to compare positions.
            const std::string piece = modem.TakeOutput();
            text += piece;
            for (const CallerIdReport& r : reader.Feed(piece))
                reports.push_back(r);
        }
        // A report that was still waiting for more is counted as well, so the cases without one
        // prove that nothing was left behind in the reader.
        if (std::optional<CallerIdReport> r = reader.Flush())
            reports.push_back(*r);
        // With no RING at all the first search gives npos, and adding 1 wraps it to 0; the second
        // search then fails too, so the one assertion below covers both.
        const std::size_t first = text.find("RING"), second = text.find("RING", first + 1);
        ASSERT_NE(second, std::string::npos) << text;
        // The rings have been checked by now, so an empty list means a call without a report and
        // not a call that never came.
        if (*c.shape == '\0') {
            EXPECT_TRUE(reports.empty()) << text;
            continue;
        }
        const std::size_t number = text.find(c.shape);
        ASSERT_NE(number, std::string::npos) << text;
        if (c.beforeFirstRing)
            EXPECT_LT(number, first) << text;
        else
            EXPECT_TRUE(number > first && number < second) << text;
        // Exactly one: the second ring must not bring the same caller again.
        ASSERT_EQ(reports.size(), 1u) << text;
        EXPECT_EQ(reports[0].number, "5551234");
        EXPECT_EQ(reports[0].name, "ALICE");
        // Date and time are checked for their four characters only, whatever the family's own way
        // of writing them; their values are not compared.
        EXPECT_EQ(reports[0].date.size(), 4u);
        EXPECT_EQ(reports[0].time.size(), 4u);
        EXPECT_EQ(reader.TakeFaults(), std::vector<std::string>{});
    }
}

TEST(SimulatedCallerId, ADistinctiveRingSaysItsLetter) {
    using namespace std::chrono_literals;
    CHayesModem modem;
    CHayesModem::Firmware firmware;
    // The letter belongs to the firmware and so has to be set before the modem rings.
    firmware.distinctiveRing = "B";
    modem.SetFirmware(firmware);
    // Without a name the report cannot complete itself, which is what lets the test see whether a
    // lettered ring would end it.
    modem.SetCallerId("5551234", "");
    CHayesModem::TimePoint now{};
    modem.Receive("AT+VCID=1\r", now);
    // The answer to the command is thrown away, so that the text below holds the call alone.
    modem.TakeOutput();
    modem.Ring(2, now + 1s);
    std::string text;
    for (int i = 0; i < 100; ++i) {
        now += 100ms;
        modem.Advance(now);
        text += modem.TakeOutput();
    }
    // A plain RING line must not appear beside the lettered ones, or the reader could take the
    // call for an ordinary one.
    EXPECT_EQ(text.find("\r\nRING\r\n"), std::string::npos) << text;
    CCallerIdReader reader;
    EXPECT_TRUE(reader.Feed(text).empty()) << "no name: the rings do not end the report";
    // The letter can be taken while the report is still held back; neither waits for the other.
    EXPECT_EQ(reader.TakeRing(), "B") << text;
    // The number was kept through both rings and comes out now, which shows that the empty Feed
    // above had not lost it.
    const std::optional<CallerIdReport> flushed = reader.Flush();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->number, "5551234");
}

}  // namespace
