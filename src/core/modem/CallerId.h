#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The modem's caller-ID report, read from the text it sends around the
// rings. Modems of different makes send it in different shapes, all read
// here:
//   - "KEY = value" lines, blanks around "=" optional: DATE (MMDD), TIME
//     (HHMM), the number as NMBR or NBR (or the dialable DDN_NMBR / DDN,
//     taken when no NMBR comes), NAME; several on one line, also run
//     together after a RING;
//   - "KEY: value" lines: "TIME: MM-DD HH:MM", "CALLER NUMBER:",
//     "CALLER'S NUMBER:", "CALLER NAME:";
//   - the message as the exchange sent it, in hex on a line of its own
//     (single and multiple data message formats), checksum checked.
// "P" stands for a withheld and "O" for an unknown number or name; the words
// some lines give for them are read as those letters. MESG lines and the
// distinctive ring's DRON / DROF cadence lines are no part of a report.
// Plain functions over bytes; nothing here touches a port.

struct CallerIdReport {
    std::string date;    // MMDD as sent
    std::string time;    // HHMM as sent
    std::string number;  // as sent: digits, or "P" / "O"
    std::string name;    // as sent, may be "P" / "O" too

    // "P" or "O": the line gave no number.
    bool NumberWithheld() const { return number == "P" || number == "O"; }
    // The number's digits for a page; empty when it was withheld or unknown.
    std::string PageDigits() const;
    // "5551234 (ALICE)", "a private number", "an out-of-area number (ALICE)".
    std::string Describe() const;
    // With the user's own name for the number first: "Office (5551234)",
    // "Office (5551234, ALICE)"; as Describe() when the alias is empty.
    std::string Describe(std::string_view alias) const;

    bool operator==(const CallerIdReport&) const = default;
};

// One line as the caller-ID reader sees it.
struct CallerIdLine {
    struct Field {
        std::string key;  // upper-cased, blanks between words made one
        std::string value;
        bool colon = false;  // "KEY: value" rather than "KEY = value"
    };
    // The line is a ring ("RING", "RING A", "RING 1"), perhaps with the
    // report's fields after it on the same line.
    bool ring = false;
    // The ring's letter or number when it gave one ("A", "1"); empty for a
    // plain RING.
    std::string ringKind;
    std::vector<Field> fields;
    // The line is a message in hex: its bytes.
    std::optional<std::vector<uint8_t>> message;
};
CallerIdLine ReadCallerIdLine(std::string_view line);

// Whether a line is a ring or a part of a call's report (a caller-ID field,
// a MESG line, a distinctive ring's cadence line, a message in hex): text
// that a ringing line sends, never a command's answer.
bool IsRingOrCallerIdLine(std::string_view line);

// A message in the single (type 04) or multiple (type 80) data message
// format, decoded: date and time, number, name, and the reasons for an
// absent number or name (as "P" / "O"). A message waiting indication
// (types 06 and 82) gives neither a report nor a fault.
struct CallerIdMessage {
    std::optional<CallerIdReport> report;
    // Why the message could not be read: cut short, a wrong checksum, ...;
    // empty when it was read.
    std::string fault;
};
CallerIdMessage DecodeCallerIdMessage(const std::vector<uint8_t>& bytes);

// Gathers reports from the text as it comes, in pieces of any size. A report
// is complete once it has both a number and a name, or when a line that is
// not part of a report and no ring (a result code, an echo) follows its
// number; a DATE or a second real number of the same kind begins the next
// report (NMBR and DDN_NMBR in one report give NMBR). A RING anywhere between
// its lines (before the number, or between the number and the name) does not
// end it: a report with a number and no name is then ended by the line's
// silence (Flush). A number or name sent again masked ("O", "P") is the same
// report's: the first, real one stands.
class CCallerIdReader {
  public:
    // The reports that this piece completed, in order.
    std::vector<CallerIdReport> Feed(std::string_view bytes);
    // The report being gathered when it has a number or a name (a line that
    // sent no name and rang no more); it is then done. Nothing otherwise.
    std::optional<CallerIdReport> Flush();
    // A report with its number is being gathered: its end has not come yet.
    bool Pending() const { return m_open && !m_report.number.empty(); }
    // Messages in hex that could not be read since the last call, each with
    // why, in words for the user.
    std::vector<std::string> TakeFaults();
    // The latest ring line since the last call: its letter or number, empty
    // for a plain RING. Nothing when no ring line came.
    std::optional<std::string> TakeRing();

  private:
    void Line(std::string_view line, std::vector<CallerIdReport>& done);
    void Field(const CallerIdLine::Field& field, std::vector<CallerIdReport>& done);
    void Number(std::string value, bool dialable, std::vector<CallerIdReport>& done);
    void Name(std::string value, std::vector<CallerIdReport>& done);
    void Finish(std::vector<CallerIdReport>& done);

    std::string m_partial;
    CallerIdReport m_report;
    bool m_open = false;            // some field of m_report has been seen
    bool m_nameSeen = false;        // a name line came (it may have said none)
    bool m_numberDialable = false;  // the number came as DDN_NMBR / DDN
    // A report was just completed by its name and number: a masked number
    // or name, or the dialable number, that follows at once is still its.
    bool m_justDone = false;
    std::vector<std::string> m_faults;
    std::optional<std::string> m_ring;
};
