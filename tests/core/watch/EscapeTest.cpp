/*
 * Feeds a table of byte strings to EscapeControls and compares each result with its exact expected
 * spelling. The rows mix controls, bidirectional marks, malformed UTF-8 and printable text that
 * has to come back unchanged. Each result then goes through EscapeControls a second time, which
 * checks the output itself without relying on the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watch/Escape.h"

namespace {

// What a terminal or a text layout acts on is spelt out; everything else,
// printable UTF-8 of any script included, stays as it came.
TEST(Escape, SpellsOutWhatATerminalActsOnAndKeepsPrintableText) {
    // Both texts are std::string, not char pointers, so that a row can carry a NUL; that row
    // passes its length of 9 explicitly, or the text would end after its first letter.
    struct Case {
        const char* what;
        std::string raw, shown;
    };
    const std::vector<Case> cases = {
        {"plain ASCII", "5551234 (ALICE)", "5551234 (ALICE)"},
        {"printable UTF-8",
         "Zo\xc3\xab, /dev/modem-caf\xc3\xa9, \xe5\xbc\xa0\xe4\xbc\x9f, \xf0\x9f\x93\x9f",
         "Zo\xc3\xab, /dev/modem-caf\xc3\xa9, \xe5\xbc\xa0\xe4\xbc\x9f, \xf0\x9f\x93\x9f"},
        {"line ends and tab", "\r\nOK\r\n\t", "\\r\\nOK\\r\\n\\t"},
        {"the backslash itself, so no text passes for an escape", "a\\x1b", "a\\\\x1b"},
        {"NUL and the other C0 controls", std::string("a\0b\x01\x07\x08\x0b\x0c\x1f", 9),
         "a\\x00b\\x01\\x07\\x08\\x0b\\x0c\\x1f"},
        {"DEL", "\x7f", "\\x7f"},
        {"CSI: clear the screen", "555\x1b[2J", "555\\x1b[2J"},
        {"OSC 52: write the clipboard", "\x1b]52;c;ZXZpbA==\x07", "\\x1b]52;c;ZXZpbA==\\x07"},
        {"OSC 0: set the title, ended by ST", "\x1b]0;pwned\x1b\\", "\\x1b]0;pwned\\x1b\\\\"},
        {"C1 CSI encoded in UTF-8",
         "\xc2\x9b"
         "2J",
         "\\u009b2J"},
        {"C1 NEL and OSC encoded in UTF-8", "\xc2\x85\xc2\x9d", "\\u0085\\u009d"},
        {"both ends of the C1 range, and the printable characters past it",
         "\xc2\x80\xc2\x9f\xc2\xa0\xc2\xa9", "\\u0080\\u009f\xc2\xa0\xc2\xa9"},
        {"C1 CSI as a single byte",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"right-to-left override",
         "\xe2\x80\xae"
         "gpj.exe",
         "\\u202egpj.exe"},
        {"every bidirectional control",
         "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
         "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"Latin-1 bytes are not UTF-8", "caf\xe9", "caf\\xe9"},
        {"a sequence cut short, then text",
         "\xe2\x80"
         "A",
         "\\xe2\\x80A"},
        {"a sequence cut short at the end", "A\xf0\x9f\x93", "A\\xf0\\x9f\\x93"},
        {"a stray continuation byte", "\x80\xbf", "\\x80\\xbf"},
        {"overlong forms of ESC and of '/'", "\xc0\x9b\xe0\x80\xaf", "\\xc0\\x9b\\xe0\\x80\\xaf"},
        {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80"},
        {"bytes that are never UTF-8", "\xfe\xff", "\\xfe\\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = EscapeControls(c.raw);
        EXPECT_EQ(shown, c.shown);
        // Nothing of it is left for a terminal, and it is valid UTF-8: spelt
        // out again, only its backslashes change.
        std::string doubled;
        // Going byte by byte is sound because 0x5C never occurs inside a multi-byte UTF-8
        // sequence.
        for (const char ch : shown)
            doubled += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        // A control or malformed byte left in the first result would be spelt out here and break
        // the match.
        EXPECT_EQ(EscapeControls(shown), doubled);
    }
}

}  // namespace
