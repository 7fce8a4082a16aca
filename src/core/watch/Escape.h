#pragma once

#include <string>
#include <string_view>

// Text that came from the line, the modem or a file, made fit to show on a
// terminal or in a window: anyone who can dial the line chooses a caller's
// name, so nothing in it may act on what shows it. The bytes are read as
// UTF-8; printable characters stay as they are ("Zoë" is "Zoë"), and
// everything a terminal or a text layout acts on is spelt out instead:
//   \r \n \t and \\ for those and the backslash itself (so no text can pass
//   for an escape), \xNN for the other C0 controls, DEL and every byte that
//   is not part of valid UTF-8 (C1 controls sent as single bytes among
//   them), \uNNNN for C1 controls encoded in UTF-8 (U+0080 to U+009F), the
//   bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
//   U+2066 to U+2069) and the line and paragraph separators (U+2028, U+2029).
// The result is valid UTF-8 without any of them.
std::string EscapeControls(std::string_view text);

// The same text for a value that is passed on rather than shown (a
// program's environment): everything EscapeControls spells out but the
// backslash is taken out instead, and each byte that is not part of valid
// UTF-8 becomes U+FFFD. The result is valid UTF-8 that cannot act on a
// terminal or a layout that shows it.
std::string WithoutControls(std::string_view text);

// The same appended to `out`.
void AppendEscaped(std::string& out, std::string_view text);
