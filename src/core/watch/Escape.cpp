#include "watch/Escape.h"

#include <cstdint>
#include <cstdio>

namespace {

// The code point of the UTF-8 sequence at the start of `text` and its
// length; length 0 when it is not valid UTF-8 (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, past U+10FFFF).
struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;
};

// `text` must not be empty, since the lead byte is read unchecked. Each further byte adds six
// bits: e2 80 ae gives 0x2, then 0x80, then 0x202e.
Decoded DecodeOne(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return {};
        code = (code << 6) | (byte(i) & 0x3f);
    }
    // The bit patterns alone do not rule out an overlong form: e0 80 af decodes to 0x2f, which is
    // below `least` (0x800) and so refused.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return {};
    return {code, length};
}

bool ActsOnTheText(char32_t code) {
    return (code >= 0x80 && code <= 0x9f)                         // C1 controls
           || code == 0x061c || code == 0x200e || code == 0x200f  // bidirectional marks
           || (code >= 0x202a && code <= 0x202e)                  // embeddings, overrides
           || (code >= 0x2066 && code <= 0x2069)                  // isolates
           || code == 0x2028 || code == 0x2029;                   // line, paragraph separator
}

void AppendHex(std::string& out, const char* format, unsigned value) {
    char text[12];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    while (!text.empty()) {
        // Printable ASCII, most of any text, goes over a run at a time.
        std::size_t plain = 0;
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7f &&
               text[plain] != '\\')
            ++plain;
        if (plain > 0) {
            out.append(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        const Decoded d = DecodeOne(text);
        if (d.length == 0) {
            AppendHex(out, "\\x%02x", static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        switch (d.code) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (d.code < 0x20 || d.code == 0x7f)
                    AppendHex(out, "\\x%02x", static_cast<unsigned>(d.code));
                else if (ActsOnTheText(d.code))
                    AppendHex(out, "\\u%04x", static_cast<unsigned>(d.code));
                else
                    out.append(text.substr(0, d.length));
        }
        text.remove_prefix(d.length);
    }
}

std::string WithoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Decoded d = DecodeOne(text);
        if (d.length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD, the replacement character
            text.remove_prefix(1);
            continue;
        }
        if (d.code >= 0x20 && d.code != 0x7f && !ActsOnTheText(d.code))
            out.append(text.substr(0, d.length));
        text.remove_prefix(d.length);
    }
    return out;
}
