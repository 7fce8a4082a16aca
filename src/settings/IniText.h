#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text of a private-profile file, as plain bytes: sections opened by
// "[name]" lines, "key=value" lines, comment lines beginning with ';' or '#'.
// Section and key names match without regard to ASCII letter case; blanks
// around names and values are trimmed; the first of duplicate keys wins; a
// leading UTF-8 byte-order mark and CR LF line ends are understood and kept.
// Nothing here touches a file.
namespace ini {

// ASCII only: bytes outside 'a'..'z' are kept as they are.
std::string UpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The value of the first `key` in any section named `section`, trimmed and
// ending at an embedded NUL; nothing when there is no such key.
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
