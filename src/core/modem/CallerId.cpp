#include "modem/CallerId.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "modem/Replies.h"

namespace {

// A line longer than this is no caller-ID line; what the modem sends after
// it until the next line end is dropped rather than kept for ever. The
// longest message in hex (255 bytes of parameters) fits.
constexpr std::size_t kMaxLine = 520;

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// What a key of a report stands for.
enum class Meaning { kNone, kDate, kTime, kDateTime, kNumber, kDialable, kName, kRingPart };

struct Key {
    std::string_view key;
    Meaning meaning;
};

// "KEY = value". Longest first, so that a key run together with the value
// before it is found whole (DDN_NMBR, not NMBR).
constexpr std::array kEqualsKeys{
    Key{"DDN_NMBR", Meaning::kDialable}, Key{"DATE", Meaning::kDate},
    Key{"TIME", Meaning::kTime},         Key{"NMBR", Meaning::kNumber},
    Key{"NAME", Meaning::kName},         Key{"MESG", Meaning::kRingPart},
    Key{"DRON", Meaning::kRingPart},     Key{"DROF", Meaning::kRingPart},
    Key{"DDN", Meaning::kDialable},      Key{"NBR", Meaning::kNumber},
};

// "KEY: value".
constexpr std::array kColonKeys{
    Key{"TIME", Meaning::kDateTime},          Key{"CALLER NUMBER", Meaning::kNumber},
    Key{"CALLER'S NUMBER", Meaning::kNumber}, Key{"CALLER NAME", Meaning::kName},
    Key{"CALLER'S NAME", Meaning::kName},
};

Meaning MeaningOf(const CallerIdLine::Field& field) {
    const std::span<const Key> keys =
        field.colon ? std::span<const Key>(kColonKeys) : std::span<const Key>(kEqualsKeys);
    for (const Key& k : keys) {
        if (k.key == field.key)
            return k.meaning;
    }
    return Meaning::kNone;
}

const Key* EqualsKey(std::string_view upper) {
    for (const Key& k : kEqualsKeys) {
        if (k.key == upper)
            return &k;
    }
    return nullptr;
}

// "RING", "RING A", "RINGB", "RING 1": the ring's letter or number, empty
// for a plain ring. Nothing for any other text.
std::optional<std::string> RingWord(std::string_view text) {
    const std::string upper = replies::UpperAscii(Trim(text));
    if (upper.compare(0, 4, "RING") != 0)
        return std::nullopt;
    const std::string_view rest = Trim(std::string_view(upper).substr(4));
    if (rest.empty())
        return std::string();
    if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z')
        return std::string(rest);
    if (rest.size() <= 2 && IsDigit(rest[0]) && IsDigit(rest.back()))
        return std::string(rest);
    return std::nullopt;
}

int HexValue(char c) {
    if (IsDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A line that holds only hex digits, in pairs (blanks between them allowed),
// beginning like a caller-ID message: its type and a length it can have.
// Anything shorter, a register's value or a product code, is not one.
std::optional<std::vector<uint8_t>> HexMessage(std::string_view line) {
    std::string digits;
    for (const char c : line) {
        if (c == ' ' || c == '\t')
            continue;
        if (HexValue(c) < 0)
            return std::nullopt;
        digits += c;
    }
    if (digits.size() < 6 || digits.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
    const uint8_t type = bytes[0], length = bytes[1];
    // Date and time take 8 bytes of a single data message; a multiple data
    // message has at least one parameter of one byte.
    const bool plausible = (type == 0x04 && length >= 9) ||
                           ((type == 0x80 || type == 0x06 || type == 0x82) && length >= 3);
    if (!plausible)
        return std::nullopt;
    return bytes;
}

// "P" and "O" as sent, and the words some lines give for them.
std::string Absence(std::string value) {
    const std::string upper = replies::UpperAscii(value);
    for (const char* word : {"P", "PRIVATE", "PRIVATE NUMBER", "PRIVATE CALLER", "ANONYMOUS",
                             "WITHHELD", "BLOCKED", "RESTRICTED"}) {
        if (upper == word)
            return "P";
    }
    for (const char* word : {"O", "OUT OF AREA", "OUT-OF-AREA", "OUTOFAREA", "UNAVAILABLE",
                             "NOT AVAILABLE", "UNKNOWN", "UNKNOWN NUMBER", "UNKNOWN NAME"}) {
        if (upper == word)
            return "O";
    }
    return value;
}

bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// A name as it stands for the user: one made of control characters alone is
// none (some exchanges send a lone backspace for "no name"); any other is
// kept as sent, controls and all, for the front ends to show spelt out.
std::string CleanName(std::string_view value) {
    const bool none =
        std::all_of(value.begin(), value.end(), [](char c) { return IsControl(c) || c == ' '; });
    if (none)
        return {};
    return Absence(std::string(Trim(value)));
}

bool Masked(const std::string& value) {
    return value.empty() || value == "P" || value == "O";
}

std::string DigitsOf(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (IsDigit(c))
            digits += c;
    }
    return digits;
}

// Eight digits MMDDHHMM into the report's date and time; others left empty.
void TakeDateTime(std::string_view text, CallerIdReport& report) {
    if (text.size() == 8 && DigitsOf(text).size() == 8) {
        report.date = std::string(text.substr(0, 4));
        report.time = std::string(text.substr(4, 4));
    }
}

}  // namespace

std::string CallerIdReport::PageDigits() const {
    if (NumberWithheld())
        return {};
    return DigitsOf(number);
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

CallerIdLine ReadCallerIdLine(std::string_view line) {
    CallerIdLine read;
    line = Trim(line);
    if (std::optional<std::vector<uint8_t>> bytes = HexMessage(line)) {
        read.message = std::move(bytes);
        return read;
    }

    // "KEY: value", the key's words as one.
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string key;
        for (const char c : replies::UpperAscii(Trim(line.substr(0, colon)))) {
            if (c == ' ' || c == '\t') {
                if (!key.empty() && key.back() != ' ')
                    key += ' ';
            } else {
                key += c;
            }
        }
        CallerIdLine::Field field{key, std::string(Trim(line.substr(colon + 1))), true};
        // "TIME:" only with a time after it: a modem's own information
        // lines ("Time: ...") are no call.
        const bool time = MeaningOf(field) == Meaning::kDateTime;
        const bool timeLike = DigitsOf(field.value).size() >= 4 &&
                              field.value.find_first_not_of("0123456789-:/ ") == std::string::npos;
        if (MeaningOf(field) != Meaning::kNone && (!time || timeLike)) {
            read.fields.push_back(std::move(field));
            return read;
        }
    }

    // "KEY = value", as many as the line holds. A key is a word of letters
    // and "_" followed by "="; a known key run together with what stands
    // before it (a RING, a name) is found too.
    struct Found {
        std::size_t at, valueAt;
        std::string key;
    };
    std::vector<Found> keys;
    for (std::size_t i = 0; i < line.size();) {
        if (!IsKeyCharacter(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && IsKeyCharacter(line[end]))
            ++end;
        std::size_t eq = end;
        while (eq < line.size() && (line[eq] == ' ' || line[eq] == '\t'))
            ++eq;
        if (eq < line.size() && line[eq] == '=') {
            const std::string word = replies::UpperAscii(line.substr(i, end - i));
            std::size_t at = i;
            // Run together: after a RING, or after the value of a known key.
            const bool runTogether = word.compare(0, 4, "RING") == 0 ||
                                     (!keys.empty() && EqualsKey(keys.back().key) != nullptr);
            if (!EqualsKey(word) && runTogether) {
                for (const Key& k : kEqualsKeys) {
                    if (word.size() > k.key.size() &&
                        word.compare(word.size() - k.key.size(), k.key.size(), k.key) == 0) {
                        at = end - k.key.size();
                        break;
                    }
                }
            }
            // After the first field only a known key starts another: an "="
            // in a caller's number or name ("ZXZpbA==") is part of it.
            if (!keys.empty() && !EqualsKey(replies::UpperAscii(line.substr(at, end - at)))) {
                i = end;
                continue;
            }
            keys.push_back({at, eq + 1, replies::UpperAscii(line.substr(at, end - at))});
            i = eq + 1;
            continue;
        }
        i = end;
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::size_t to = k + 1 < keys.size() ? keys[k + 1].at : line.size();
        const std::string_view value = line.substr(keys[k].valueAt, to - keys[k].valueAt);
        read.fields.push_back({keys[k].key, std::string(Trim(value)), false});
    }
    const std::string_view before = line.substr(0, keys.empty() ? line.size() : keys.front().at);
    if (std::optional<std::string> kind = RingWord(before)) {
        read.ring = true;
        read.ringKind = std::move(*kind);
    }
    return read;
}

bool IsRingOrCallerIdLine(std::string_view line) {
    const CallerIdLine read = ReadCallerIdLine(line);
    if (read.ring || read.message)
        return true;
    for (const CallerIdLine::Field& field : read.fields) {
        if (MeaningOf(field) != Meaning::kNone)
            return true;
    }
    return false;
}

CallerIdMessage DecodeCallerIdMessage(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2)
        return {std::nullopt, "it is cut short (" + std::to_string(bytes.size()) + " bytes)"};
    const uint8_t type = bytes[0];
    const std::size_t length = bytes[1], whole = length + 3;
    if (bytes.size() < whole) {
        return {std::nullopt, "it is cut short (" + std::to_string(bytes.size()) + " of " +
                                  std::to_string(whole) + " bytes)"};
    }
    if (bytes.size() > whole) {
        return {std::nullopt, "it is longer than its length says (" + std::to_string(bytes.size()) +
                                  " bytes, not " + std::to_string(whole) + ")"};
    }
    unsigned sum = 0;
    for (const uint8_t b : bytes)
        sum += b;
    if (sum % 256 != 0)
        return {std::nullopt, "its checksum is wrong"};
    const std::string data(bytes.begin() + 2,
                           bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));

    CallerIdReport report;
    if (type == 0x04) {
        TakeDateTime(std::string_view(data).substr(0, 8), report);
        report.number = Absence(data.substr(8));
        return {report, {}};
    }
    if (type != 0x80)
        return {};  // a message waiting indication: nobody's call
    std::string dialable;
    for (std::size_t pos = 0; pos < data.size();) {
        if (pos + 2 > data.size() || pos + 2 + static_cast<uint8_t>(data[pos + 1]) > data.size())
            return {std::nullopt, "a parameter runs past the message's end"};
        const auto parameter = static_cast<uint8_t>(data[pos]);
        const std::string value = data.substr(pos + 2, static_cast<uint8_t>(data[pos + 1]));
        pos += 2 + value.size();
        switch (parameter) {
            case 0x01:  // date and time, MMDDHHMM
                TakeDateTime(value, report);
                break;
            case 0x02:  // the calling number
                report.number = Absence(value);
                break;
            case 0x03:  // the dialable directory number
                dialable = value;
                break;
            case 0x04:  // why the number is absent: "O" or "P"
                if (report.number.empty())
                    report.number = Absence(value);
                break;
            case 0x07:  // the name
                report.name = CleanName(value);
                break;
            case 0x08:  // why the name is absent
                if (report.name.empty())
                    report.name = Absence(value);
                break;
            default:  // the call's type, a redirection, ...: not ours
                break;
        }
    }
    if (report.number.empty())
        report.number = dialable;
    if (report.number.empty() && report.name.empty())
        return {std::nullopt, "it names no number and no name"};
    return {report, {}};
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
    const CallerIdLine read = ReadCallerIdLine(line);
    if (read.message) {
        CallerIdMessage message = DecodeCallerIdMessage(*read.message);
        if (!message.fault.empty()) {
            m_faults.push_back("The modem's caller-ID message is ignored: " + message.fault);
        } else if (message.report) {
            Finish(done);
            done.push_back(std::move(*message.report));
        }
        m_justDone = false;
        return;
    }
    if (read.ring) {
        // A ring may come between the lines of one report, also between its
        // number and its name; it never ends one.
        m_ring = read.ringKind;
        m_justDone = false;
    }
    for (const CallerIdLine::Field& field : read.fields)
        Field(field, done);
    if (read.ring || !read.fields.empty())
        return;
    // A result code or an echo ends a report that has its number.
    m_justDone = false;
    if (!m_report.number.empty())
        Finish(done);
}

void CCallerIdReader::Field(const CallerIdLine::Field& field, std::vector<CallerIdReport>& done) {
    switch (MeaningOf(field)) {
        case Meaning::kDate:
            Finish(done);
            m_report.date = field.value;
            break;
        case Meaning::kTime:
            // A second time, or a time after the number: the next call's.
            if (m_open && (!m_report.time.empty() || !m_report.number.empty()))
                Finish(done);
            m_report.time = field.value;
            break;
        case Meaning::kDateTime: {
            // "MM-DD HH:MM" (or only "HH:MM") begins a report.
            Finish(done);
            const std::string digits = DigitsOf(field.value);
            if (digits.size() == 8) {
                m_report.date = digits.substr(0, 4);
                m_report.time = digits.substr(4);
            } else {
                m_report.time = digits;
            }
            break;
        }
        case Meaning::kNumber:
        case Meaning::kDialable:
            Number(field.value, MeaningOf(field) == Meaning::kDialable, done);
            return;
        case Meaning::kName:
            Name(field.value, done);
            return;
        case Meaning::kRingPart:  // MESG (unformatted hex), a ring's cadence
        case Meaning::kNone:      // what else a modem adds: not ours
            return;
    }
    m_open = true;
    m_justDone = false;
}

void CCallerIdReader::Number(std::string value, bool dialable, std::vector<CallerIdReport>& done) {
    value = Absence(std::move(value));
    const bool masked = Masked(value);
    // The report that its name just completed: the number again, masked,
    // or its dialable form, belongs to it.
    if (m_justDone && (masked || dialable))
        return;
    const std::string& current = m_report.number;
    if (!current.empty()) {
        const bool currentReal = !Masked(current);
        // The first real number stands; a line may send both kinds, and
        // the one to show is the caller's own.
        if ((masked && currentReal) || (dialable && !m_numberDialable && currentReal))
            return;
        // The same kind again, real both times: the next call's.
        if (currentReal && dialable == m_numberDialable)
            Finish(done);
    }
    m_report.number = std::move(value);
    m_numberDialable = dialable;
    m_open = true;
    m_justDone = false;
    if (m_nameSeen) {
        Finish(done);
        m_justDone = true;
    }
}

void CCallerIdReader::Name(std::string value, std::vector<CallerIdReport>& done) {
    value = CleanName(value);
    const bool masked = Masked(value);
    if (m_justDone && masked)
        return;
    if (m_nameSeen) {
        if (masked)
            return;
        if (!Masked(m_report.name))
            Finish(done);
    }
    m_report.name = std::move(value);
    m_nameSeen = true;
    m_open = true;
    m_justDone = false;
    if (!m_report.number.empty()) {
        Finish(done);
        m_justDone = true;
    }
}

void CCallerIdReader::Finish(std::vector<CallerIdReport>& done) {
    if (m_open && (!m_report.number.empty() || !m_report.name.empty()))
        done.push_back(m_report);
    m_report = {};
    m_numberDialable = false;
    m_nameSeen = false;
    m_open = false;
}

std::optional<CallerIdReport> CCallerIdReader::Flush() {
    std::vector<CallerIdReport> done;
    Finish(done);
    m_justDone = false;
    if (done.empty())
        return std::nullopt;
    return done.front();
}

std::vector<std::string> CCallerIdReader::TakeFaults() {
    return std::exchange(m_faults, {});
}

std::optional<std::string> CCallerIdReader::TakeRing() {
    return std::exchange(m_ring, std::nullopt);
}
