#include "modem/CallerId.h"

#include "modem/Replies.h"

namespace {

// A line longer than this is no caller-ID line; what the modem sends after
// it until the next line end is dropped rather than kept for ever.
constexpr std::size_t kMaxLine = 256;

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsKey(std::string_view key) {
    if (key.empty())
        return false;
    for (const char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

std::string CallerIdReport::PageDigits() const {
    if (NumberWithheld())
        return {};
    std::string digits;
    for (const char c : number) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return digits;
}

std::string CallerIdReport::Describe() const {
    std::string text;
    if (number == "P")
        text = "a private number";
    else if (number == "O")
        text = "an out-of-area number";
    else if (!number.empty())
        text = number;
    else
        text = "an unknown number";
    if (!name.empty() && name != "P" && name != "O")
        text += " (" + name + ")";
    return text;
}

std::string CallerIdReport::Describe(std::string_view alias) const {
    if (alias.empty())
        return Describe();
    std::string text = std::string(alias) + " (" + number;
    if (!name.empty() && name != "P" && name != "O")
        text += ", " + name;
    return text + ")";
}

std::optional<CallerIdField> ParseCallerIdLine(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = Trim(line.substr(0, eq));
    if (!IsKey(key))
        return std::nullopt;
    return CallerIdField{replies::UpperAscii(key), std::string(Trim(line.substr(eq + 1)))};
}

std::vector<CallerIdReport> CCallerIdReader::Feed(std::string_view bytes) {
    std::vector<CallerIdReport> done;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!m_partial.empty())
                Line(m_partial, done);
            m_partial.clear();
        } else if (m_partial.size() < kMaxLine) {
            m_partial += c;
        }
    }
    return done;
}

void CCallerIdReader::Line(std::string_view line, std::vector<CallerIdReport>& done) {
    const std::optional<CallerIdField> field = ParseCallerIdLine(line);
    if (!field) {
        // A ring may come between the lines of one report, also between its
        // number and its name. A result code or an echo ends a report that
        // has its number.
        if (replies::UpperAscii(Trim(line)) == "RING")
            return;
        if (!m_report.number.empty())
            Finish(done);
        return;
    }
    const std::string& key = field->key;
    const bool isNumber = key == "NMBR" || key == "DDN_NMBR";
    if (key == "DATE" || (isNumber && key == m_numberKey) ||
        (key == "NAME" && !m_report.name.empty()))
        Finish(done);
    // A line may send both numbers: the one to show is NMBR.
    if (isNumber && !m_numberKey.empty() && key == "DDN_NMBR")
        return;
    if (key == "DATE") {
        m_report.date = field->value;
    } else if (key == "TIME") {
        m_report.time = field->value;
    } else if (isNumber) {
        m_report.number = field->value;
        m_numberKey = key;
    } else if (key == "NAME") {
        m_report.name = field->value;
    } else {
        // MESG (unformatted hex) and what else a modem adds: not ours.
        return;
    }
    m_open = true;
    if (!m_report.number.empty() && !m_report.name.empty())
        Finish(done);
}

void CCallerIdReader::Finish(std::vector<CallerIdReport>& done) {
    if (m_open && (!m_report.number.empty() || !m_report.name.empty()))
        done.push_back(m_report);
    m_report = {};
    m_numberKey.clear();
    m_open = false;
}

std::optional<CallerIdReport> CCallerIdReader::Flush() {
    std::vector<CallerIdReport> done;
    Finish(done);
    if (done.empty())
        return std::nullopt;
    return done.front();
}
