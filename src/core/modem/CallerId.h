#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The modem's formatted caller-ID report, read from the text it sends
// between rings: lines such as "DATE = 1224", "TIME = 1405",
// "NMBR = 5551234", "NAME = ALICE" (blanks around "=" optional, DDN_NMBR
// taken as the number, "P" for a withheld and "O" for an unknown number).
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

// One line of a report: its key (upper-cased) and value, both trimmed.
// Nothing for a line that is not "KEY = value". The unformatted MESG line is
// a key like any other; the reader ignores it.
struct CallerIdField {
    std::string key;
    std::string value;
};
std::optional<CallerIdField> ParseCallerIdLine(std::string_view line);

// Gathers reports from the text as it comes, in pieces of any size. A report
// is complete once it has both a number and a name, or when a line that is
// not part of a report and no ring (a result code, an echo) follows its
// number; a DATE or a second number of the same key begins the next report
// (NMBR and DDN_NMBR in one report give NMBR). A RING anywhere between its
// lines (before the number, or between the number and the name) does not
// end it: a report with a number and no name is then ended by the line's
// silence (Flush).
class CCallerIdReader {
  public:
    // The reports that this piece completed, in order.
    std::vector<CallerIdReport> Feed(std::string_view bytes);
    // The report being gathered when it has a number or a name (a line that
    // sent no name and rang no more); it is then done. Nothing otherwise.
    std::optional<CallerIdReport> Flush();
    // A report with its number is being gathered: its end has not come yet.
    bool Pending() const { return m_open && !m_report.number.empty(); }

  private:
    void Line(std::string_view line, std::vector<CallerIdReport>& done);
    void Finish(std::vector<CallerIdReport>& done);

    std::string m_partial;
    CallerIdReport m_report;
    std::string m_numberKey;  // NMBR or DDN_NMBR, whichever gave the number
    bool m_open = false;      // some field of m_report has been seen
};
