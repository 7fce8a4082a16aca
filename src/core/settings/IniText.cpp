#include "settings/IniText.h"

#include <algorithm>

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ini {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only narrows the view, so even an empty result still points into the original text; Index relies
// on this when it turns views into offsets.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char UpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

enum class Kind { kBlank, kComment, kSection, kEntry, kOther };

struct Line {
    std::size_t start = 0;    // first byte of the line
    std::size_t end = 0;      // end of its content, before CR LF or LF
    std::size_t next = 0;     // first byte of the following line
    bool terminated = false;  // ends with a line break
    Kind kind = Kind::kOther;
    std::string_view name;       // section name or key
    std::size_t valueStart = 0;  // entries: where the value begins
    std::string_view value;      // entries: the trimmed value
};

// Skips the mark for parsing only. Positions still count from the start of the text, so edits copy
// the mark along with the other bytes.
std::size_t FirstLineStart(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

// The line that begins at `pos` (< text.size()).
Line ParseLine(std::string_view text, std::size_t pos) {
    Line line;
    line.start = pos;
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
        line.end = text.size();
        line.next = text.size();
    } else {
        // For "a=1\r\n" at position 0 the content ends at 3 and the next line starts at 5. The
        // test lf > pos keeps an empty line from looking at a byte before its own start.
        line.end = (lf > pos && text[lf - 1] == '\r') ? lf - 1 : lf;
        line.next = lf + 1;
        line.terminated = true;
    }
    const std::string_view raw = text.substr(pos, line.end - pos);
    const std::string_view trimmed = Trim(raw);
    if (trimmed.empty()) {
        line.kind = Kind::kBlank;
    } else if (trimmed.front() == ';' || trimmed.front() == '#') {
        line.kind = Kind::kComment;
    } else if (trimmed.front() == '[') {
        // A header that lacks its ']' still names the section: the rest
        // of the line.
        std::string_view name = trimmed.substr(1);
        const std::size_t close = name.find(']');
        if (close != std::string_view::npos)
            name = name.substr(0, close);
        line.kind = Kind::kSection;
        line.name = Trim(name);
    } else if (const std::size_t eq = raw.find('='); eq != std::string_view::npos) {
        const std::string_view key = Trim(raw.substr(0, eq));
        // A line such as "=5" has no key and stays kOther: lookups pass over it, but SetValue
        // still counts it as content of its section.
        if (!key.empty()) {
            line.kind = Kind::kEntry;
            line.name = key;
            std::size_t v = eq + 1;
            while (v < raw.size() && IsBlank(raw[v]))
                ++v;
            // Blanks after '=' lie before valueStart, so SetValue keeps them: in "Port = 1" the
            // value starts at 7. With no value it equals the end of the line.
            line.valueStart = pos + v;
            line.value = Trim(raw.substr(v));
        }
    }
    return line;
}

// The next position is always past the current one, so the loop ends; an empty text gives no
// lines.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    for (std::size_t pos = FirstLineStart(text); pos < text.size();) {
        lines.push_back(ParseLine(text, pos));
        pos = lines.back().next;
    }
    return lines;
}

// What a lookup gives for an entry's trimmed value: up to an embedded NUL,
// then without one pair of matching quotes around the whole of it.
std::string_view ValueAsRead(std::string_view value) {
    value = value.substr(0, value.find('\0'));
    // Two characters are needed so that a lone quote is not taken as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// Calls f(line) for every entry of the sections named `section`, in order,
// until f returns false.
template <typename F>
void ForEachEntry(const std::vector<Line>& lines, std::string_view section, F f) {
    // Entries before the first header belong to no section and are skipped. A repeated header
    // switches the section on again, so every section of that name is visited.
    bool inSection = false;
    for (const Line& line : lines) {
        if (line.kind == Kind::kSection) {
            inSection = EqualsNoCase(line.name, section);
        } else if (inSection && line.kind == Kind::kEntry) {
            if (!f(line))
                return;
        }
    }
}

// The line break the text already uses, so that added lines match it.
std::string_view LineBreakOf(std::string_view text) {
    // Judged by the first line break alone; a text without one gets LF.
    const std::size_t lf = text.find('\n');
    return (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
}

}  // namespace

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = UpperChar(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperChar(a[i]) != UpperChar(b[i]))
            return false;
    }
    return true;
}

Index::Index(std::string text) : m_text(std::move(text)) {
    // Capped so that every start and size fits the 32 bits of a Span. Offsets are kept rather than
    // views because copying or moving an Index can change where its text lies.
    const std::string_view all = std::string_view(m_text).substr(0, UINT32_MAX);
    auto spanOf = [&](std::string_view part) {
        return Span{static_cast<uint32_t>(part.data() - all.data()),
                    static_cast<uint32_t>(part.size())};
    };
    for (std::size_t pos = FirstLineStart(all); pos < all.size();) {
        const Line line = ParseLine(all, pos);
        if (line.kind == Kind::kSection) {
            // Each header gets its own slot, even when the name repeats, and the entries after it
            // refer to the latest slot. Entries before the first header are left out.
            m_sections.push_back(spanOf(line.name));
        } else if (!m_sections.empty() && line.kind == Kind::kEntry) {
            m_entries.push_back({static_cast<uint32_t>(m_sections.size() - 1), spanOf(line.name),
                                 spanOf(line.value)});
        }
        pos = line.next;
    }
}

const Index::Entry* Index::Find(std::string_view section, std::string_view key) const {
    // Entries stand in text order, so the first hit is the one that wins, also across several
    // sections of the same name.
    for (const Entry& entry : m_entries) {
        if (EqualsNoCase(View(entry.key), key) &&
            EqualsNoCase(View(m_sections[entry.section]), section))
            return &entry;
    }
    return nullptr;
}

std::optional<std::string> Index::Lookup(std::string_view section, std::string_view key) const {
    if (const Entry* entry = Find(section, key))
        return std::string(ValueAsRead(View(entry->value)));
    return std::nullopt;
}

std::string_view ReadValue(std::string_view raw) {
    return ValueAsRead(raw);
}

std::optional<std::string_view> Index::Raw(std::string_view section, std::string_view key) const {
    // The view points into this Index's own text and must not be used after the Index is gone or
    // changed.
    if (const Entry* entry = Find(section, key))
        return View(entry->value);
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Index::Entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> entries;
    // A contacts export may hold tens of thousands of keys: each is looked
    // for among those seen once, not compared with every one of them.
    std::unordered_set<std::string> seen;
    for (const auto& [key, raw] : RawEntries(section)) {
        if (seen.insert(UpperAscii(key)).second)
            entries.emplace_back(key, ValueAsRead(raw));
    }
    return entries;
}

std::vector<std::pair<std::string_view, std::string_view>> Index::RawEntries(
    std::string_view section) const {
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    for (const Entry& entry : m_entries) {
        if (EqualsNoCase(View(m_sections[entry.section]), section))
            entries.emplace_back(View(entry.key), View(entry.value));
    }
    return entries;
}

std::optional<std::string> Lookup(std::string_view text, std::string_view section,
                                  std::string_view key) {
    return Index(std::string(text)).Lookup(section, key);
}

std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value) {
    const std::vector<Line> lines = SplitLines(text);
    const std::string_view lineBreak = LineBreakOf(text);

    const Line* existing = nullptr;
    ForEachEntry(lines, section, [&](const Line& line) {
        if (!EqualsNoCase(line.name, key))
            return true;
        // Stops at the first match, the same entry that Lookup reads; changing a later duplicate
        // would have no effect on lookups.
        existing = &line;
        return false;
    });
    if (existing) {
        std::string out(text.substr(0, existing->valueStart));
        out += value;
        out += text.substr(existing->end);
        return out;
    }

    // After the last line of the first such section that is neither blank nor
    // a comment: trailing blank lines and comments belong to what follows.
    const Line* last = nullptr;
    bool inSection = false;
    for (const Line& line : lines) {
        if (line.kind == Kind::kSection) {
            // Once the section has been found, the next header ends the search, even if it repeats
            // the same name.
            if (last)
                break;
            inSection = EqualsNoCase(line.name, section);
            if (inSection)
                last = &line;
        } else if (inSection && line.kind != Kind::kBlank && line.kind != Kind::kComment) {
            last = &line;
        }
    }

    std::string entry(key);
    entry += '=';
    entry += value;
    entry += lineBreak;

    if (last) {
        std::string out(text.substr(0, last->next));
        // Without this, a last line that lacks its line break would run into the new entry:
        // "[A]\nx=1" with y=2 added becomes "[A]\nx=1\ny=2\n".
        if (!last->terminated)
            out += lineBreak;
        out += entry;
        out += text.substr(last->next);
        return out;
    }

    std::string out(text);
    if (!out.empty() && out.back() != '\n')
        out += lineBreak;
    out += '[';
    out += section;
    out += ']';
    out += lineBreak;
    out += entry;
    return out;
}

std::string DeleteKey(std::string_view text, std::string_view section, std::string_view key) {
    const std::vector<Line> lines = SplitLines(text);
    std::string out;
    std::size_t copied = 0;
    ForEachEntry(lines, section, [&](const Line& line) {
        if (EqualsNoCase(line.name, key)) {
            out += text.substr(copied, line.start - copied);
            copied = line.next;
        }
        // Goes on past the first hit, because a duplicate left behind would become the value that
        // lookups find.
        return true;
    });
    out += text.substr(copied);
    return out;
}

bool IsWritableSection(std::string_view section) {
    return !section.empty() && Trim(section) == section &&
           section.find_first_of(std::string_view("]\r\n\0", 4)) == std::string_view::npos;
}

bool IsWritableKey(std::string_view key) {
    return !key.empty() && Trim(key) == key && key.front() != '[' && key.front() != ';' &&
           key.front() != '#' &&
           key.find_first_of(std::string_view("=\r\n\0", 4)) == std::string_view::npos;
}

bool IsWritableValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

int16_t LeadingDigitsToInt16(std::string_view value) {
    uint32_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            break;
        // Masking at each step gives the same result as wrapping once at the end and keeps n * 10
        // from overflowing, however many digits follow. "70000" gives 4464, and "40000" comes out
        // as -25536.
        n = (n * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFFu;
    }
    return static_cast<int16_t>(static_cast<uint16_t>(n));
}

int16_t ParseInt16(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // The mask undoes the sign that the 16-bit result may carry, so the negation below works on 0
    // to 65535: "-5" becomes 65531 and is returned as -5. A second sign, as in "+-5", is no digit
    // and gives 0.
    uint32_t n = LeadingDigitsToInt16(value.substr(i)) & 0xFFFFu;
    if (negative)
        n = (0x10000u - n) & 0xFFFFu;
    return static_cast<int16_t>(static_cast<uint16_t>(n));
}

}  // namespace ini
