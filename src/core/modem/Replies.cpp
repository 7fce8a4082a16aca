#include "modem/Replies.h"

#include <algorithm>

#include "modem/CallerId.h"

namespace replies {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

// The numeric form of a verbose result code, or empty when it has none here.
std::string_view NumericForm(std::string_view code) {
    if (EqualsNoCase(code, "OK"))
        return "0";
    if (EqualsNoCase(code, "ERROR"))
        return "4";
    return {};
}

bool IsFinalResult(std::string_view line) {
    return EqualsNoCase(line, "OK") || EqualsNoCase(line, "ERROR") || line == "0" || line == "4";
}

struct DialCode {
    std::string_view verbose;
    std::string_view name;  // as it is reported
    std::string_view numeric;
    bool delivered;
    bool retryable = true;
};

// A tone page is over once the tones are out: the modem then hangs up on the
// silent line (NO CARRIER), returns to commands after a dial ending in ";"
// (OK), or the service answered with a carrier (CONNECT). The others mean that
// the service never heard the tones. A modem that keeps a list of numbers that
// failed refuses to dial one for a while (DELAYED) or for good (BLACKLISTED):
// nothing was dialled, and a blacklisted number is refused again at every try.
// Their numeric forms differ from modem to modem, so only the words count.
constexpr DialCode kDialCodes[] = {
    {"BUSY", "BUSY", "7", false},
    {"NO ANSWER", "NO ANSWER", "8", false},
    {"NO DIALTONE", "NO DIALTONE", "6", false},
    {"NO DIAL TONE", "NO DIALTONE", "6", false},
    {"ERROR", "ERROR", "4", false},
    {"DELAYED", "DELAYED", "", false},
    {"BLACKLISTED", "BLACKLISTED", "", false, false},
    {"NO CARRIER", "NO CARRIER", "3", true},
    {"OK", "OK", "0", true},
    {"CONNECT", "CONNECT", "1", true},
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

const DialCode* MatchDialCode(std::string_view line, bool ended) {
    for (const DialCode& code : kDialCodes) {
        if (EqualsNoCase(line, code.verbose) ||
            (ended && !code.numeric.empty() && line == code.numeric))
            return &code;
    }
    // A speed or a protocol may follow CONNECT ("CONNECT 2400", "CONNECT 9600/ARQ").
    if (StartsWithNoCase(line, "CONNECT "))
        return &kDialCodes[std::size(kDialCodes) - 1];
    return nullptr;
}

// One line of a reply with how it ended: a numeric result code (after ATV0)
// is its digits and a CR with no LF after it, information ends in CR LF.
struct RawLine {
    std::string_view text;  // blanks and tabs around it trimmed
    enum class End { kNone, kLineFeed, kCrLf, kCrAlone, kCrLast } end;
};

std::vector<RawLine> RawLines(std::string_view text) {
    std::vector<RawLine> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t at = text.find_first_of("\r\n", from);
        RawLine line{};
        std::size_t next = text.size();
        if (at == std::string_view::npos) {
            line.end = RawLine::End::kNone;
        } else if (text[at] == '\n') {
            line.end = RawLine::End::kLineFeed;
            next = at + 1;
        } else if (at + 1 == text.size()) {
            line.end = RawLine::End::kCrLast;
            next = at + 1;
        } else if (text[at + 1] == '\n') {
            line.end = RawLine::End::kCrLf;
            next = at + 2;
        } else {
            line.end = RawLine::End::kCrAlone;
            next = at + 1;
        }
        std::string_view body =
            text.substr(from, (at == std::string_view::npos ? text.size() : at) - from);
        while (!body.empty() && (body.front() == ' ' || body.front() == '\t'))
            body.remove_prefix(1);
        while (!body.empty() && (body.back() == ' ' || body.back() == '\t'))
            body.remove_suffix(1);
        line.text = body;
        lines.push_back(line);
        from = next;
    }
    return lines;
}

bool IsDigits(std::string_view text) {
    if (text.empty() || text.size() > 2)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool IsVerboseFinal(std::string_view line) {
    for (const std::string_view word : {"OK", "ERROR", "NO CARRIER", "BUSY", "NO DIALTONE",
                                        "NO DIAL TONE", "NO ANSWER", "CONNECT"}) {
        if (EqualsNoCase(line, word))
            return true;
    }
    return StartsWithNoCase(line, "CONNECT ");
}

// What one ended line of a reply is.
enum class LineKind { kOther, kResult, kRing, kUndecided };

LineKind KindOf(const RawLine& line, bool settled) {
    using End = RawLine::End;
    if (line.end == End::kNone)
        return LineKind::kOther;  // still arriving
    if (IsDigits(line.text)) {
        if (line.end == End::kCrLast && !settled)
            return LineKind::kUndecided;
        if (line.end == End::kCrAlone || line.end == End::kCrLast)
            return line.text == "2" ? LineKind::kRing : LineKind::kResult;
        return LineKind::kOther;  // information, such as a register's value
    }
    if (IsVerboseFinal(line.text))
        return line.end == End::kCrLast && !settled ? LineKind::kUndecided : LineKind::kResult;
    // A ring of any kind (RING A, a cadence line), or a line of a report.
    if (IsRingOrCallerIdLine(line.text))
        return LineKind::kRing;
    return LineKind::kOther;
}

}  // namespace

CommandReply ReadCommandReply(std::string_view text, std::string_view command, bool settled) {
    CommandReply reply;
    for (const RawLine& line : RawLines(text)) {
        // The echo; a modem may also send a ring before it.
        if (!reply.result && EqualsNoCase(line.text, command))
            continue;
        switch (KindOf(line, settled)) {
            case LineKind::kResult:
                if (!reply.result)
                    reply.result = std::string(line.text);
                reply.results.emplace_back(line.text);
                break;
            case LineKind::kRing:
                reply.rang = true;
                break;
            case LineKind::kUndecided:
                reply.undecided = true;
                break;
            case LineKind::kOther:
                break;
        }
    }
    return reply;
}

bool HoldsRing(std::string_view text) {
    for (const RawLine& line : RawLines(text)) {
        if (KindOf(line, true) == LineKind::kRing)
            return true;
    }
    return false;
}

UnaskedText ReadUnasked(std::string_view text, const std::vector<std::string>& commands) {
    UnaskedText read;
    const std::size_t last = text.find_last_of("\r\n");
    read.whole = last == std::string_view::npos ? 0 : last + 1;
    const auto echo = [&](std::string_view line) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& command) { return EqualsNoCase(line, command); });
    };
    for (const RawLine& line : RawLines(text.substr(0, read.whole))) {
        if (line.text.empty() || echo(line.text))
            continue;
        if (IsFinalResult(line.text))
            ++read.results;
        else
            read.other = true;
    }
    std::vector<std::string> rest = SplitTrimmed(text.substr(read.whole), "");
    if (rest.empty())
        return read;
    // A line still arriving: it may yet read as a result or an echo.
    const std::string start = UpperAscii(rest.front());
    const auto begins = [&](std::string_view whole) {
        return UpperAscii(whole).rfind(start, 0) == 0;
    };
    read.unended = begins("OK") || begins("ERROR") || start == "0" || start == "4" ||
                   std::any_of(commands.begin(), commands.end(), begins);
    read.other = read.other || !read.unended;
    return read;
}

std::string VerboseResult(std::string_view result) {
    if (result == "0")
        return "OK";
    if (result == "4")
        return "ERROR";
    return UpperAscii(result);
}

std::optional<DialResult> FindDialResult(std::string_view text) {
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find_first_of("\r\n", from);
        const bool ended = end != std::string_view::npos;
        if (!ended)
            end = text.size();
        const std::vector<std::string> line = SplitTrimmed(text.substr(from, end - from), "");
        if (!line.empty()) {
            if (const DialCode* code = MatchDialCode(line.front(), ended))
                return DialResult{std::string(code->name), code->delivered, code->retryable};
        }
        from = end + 1;
    }
    return std::nullopt;
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find_first_of(separators, from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view part = text.substr(from, end - from);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if (!part.empty())
            parts.emplace_back(part);
        from = end + 1;
    }
    return parts;
}

std::vector<std::string> Lines(std::string_view reply) {
    return SplitTrimmed(reply, "\r\n");
}

bool HasResult(std::string_view reply, std::string_view code) {
    const std::string_view numeric = NumericForm(code);
    for (const std::string& line : Lines(reply)) {
        if (EqualsNoCase(line, code) || (!numeric.empty() && line == numeric))
            return true;
    }
    return false;
}

std::vector<std::string> InformationLines(std::string_view reply, std::string_view command) {
    std::vector<std::string> out;
    bool echoSeen = false;
    for (std::string& line : Lines(reply)) {
        // The echo comes first, once; a later line that happens to read the
        // same is information.
        if (!echoSeen && out.empty() && EqualsNoCase(line, command)) {
            echoSeen = true;
            continue;
        }
        if (IsFinalResult(line))
            continue;
        out.push_back(std::move(line));
    }
    return out;
}

int16_t RegisterValue(std::string_view reply, std::string_view command) {
    const std::size_t p = command.size() + 3;
    if (reply.size() <= p)
        return 0;
    const std::string_view slice = reply.substr(p, 3);
    std::size_t i = 0;
    while (i < slice.size() && (slice[i] == ' ' || slice[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < slice.size() && (slice[i] == '+' || slice[i] == '-')) {
        negative = slice[i] == '-';
        ++i;
    }
    int value = 0;
    while (i < slice.size() && slice[i] >= '0' && slice[i] <= '9') {
        value = value * 10 + (slice[i] - '0');
        ++i;
    }
    return static_cast<int16_t>(negative ? -value : value);
}

bool SaysNoDialTone(std::string_view reply) {
    return UpperAscii(reply).find("NO D") != std::string::npos;
}

}  // namespace replies
