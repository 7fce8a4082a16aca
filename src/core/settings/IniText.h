#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text of a private-profile file, as plain bytes: sections opened by
// "[name]" lines, "key=value" lines, comment lines beginning with ';' or '#'.
// Section and key names match without regard to ASCII letter case; blanks
// around names and values are trimmed; the first of duplicate keys wins; a
// leading UTF-8 byte-order mark and CR LF line ends are understood and kept.
// A value read drops one pair of matching quotes (single or double) around
// it, as files written for the classic reader expect; writes add none.
// Nothing here touches a file.
namespace ini {

// A value as it stands in its line, as Lookup reads it: up to a NUL byte,
// without one pair of matching quotes around it.
std::string_view ReadValue(std::string_view raw);

// ASCII only: bytes outside 'a'..'z' are kept as they are.
std::string UpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// A text split into its entries once, answering any number of lookups
// without splitting it again. Keeps its own copy of the text; its memory is
// the text and 20 bytes for each entry (blank lines and comments cost
// nothing). A text over 4 GiB is indexed up to there.
class Index {
  public:
    Index() = default;
    explicit Index(std::string text);

    // The value of the first `key` in any section named `section`: trimmed,
    // ending at an embedded NUL, then without one pair of matching quotes
    // around it ("" reads as empty, "abc or "a' as they stand); nothing when
    // there is no such key.
    std::optional<std::string> Lookup(std::string_view section, std::string_view key) const;
    // The value as it stands in its line (trimmed like Lookup's): quotes, NUL
    // bytes and all.
    std::optional<std::string_view> Raw(std::string_view section, std::string_view key) const;
    // Every key of the sections named `section` with its value as Lookup
    // reads it, in the text's order; of duplicate keys only the first.
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;
    // Every entry of those sections as it stands (as Raw gives it), in the
    // text's order, duplicate keys and all.
    std::vector<std::pair<std::string_view, std::string_view>> RawEntries(
        std::string_view section) const;

  private:
    struct Span {
        uint32_t start = 0;
        uint32_t size = 0;
    };
    struct Entry {
        uint32_t section = 0;  // in m_sections
        Span key, value;
    };
    const Entry* Find(std::string_view section, std::string_view key) const;
    std::string_view View(Span span) const {
        return std::string_view(m_text).substr(span.start, span.size);
    }

    std::string m_text;
    std::vector<Span> m_sections;  // each header's name
    std::vector<Entry> m_entries;  // those inside a section, in the text's order
};

// The same for a single lookup.
std::optional<std::string> Lookup(std::string_view text, std::string_view section,
                                  std::string_view key);

// The text with `key` set to `value`: the first existing entry gets the new
// value (its key keeps its spelling, every other byte stays as it was); a
// missing key is added after the last entry of the first section of that
// name; a missing section is added at the end of the text.
std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value);

// The text without any `key` entry in the sections named `section`.
std::string DeleteKey(std::string_view text, std::string_view section, std::string_view key);

// Whether a name or value written into the text reads back as itself: a line
// break or NUL would let a value start a new entry or section, and a key with
// '=' or a leading '[', ';' or '#' would be read as something else.
bool IsWritableSection(std::string_view section);
bool IsWritableKey(std::string_view key);
bool IsWritableValue(std::string_view value);

// The value's leading decimal digits as a 16-bit number (wrapping as a 16-bit
// counter would); 0 when it does not begin with a digit.
int16_t LeadingDigitsToInt16(std::string_view value);

// Decimal as a C string conversion reads it: leading white space skipped, an
// optional sign, digits up to the first other character; 0 without digits.
// Wraps to 16 bits.
int16_t ParseInt16(std::string_view value);

}  // namespace ini
