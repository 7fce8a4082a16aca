#include "page/Composition.h"

#include <algorithm>
#include <limits>

namespace page {

namespace {

void AppendTwoDigits(std::string& out, int value) {
    // The clock reports 0..23 and 0..59; anything else is kept to two digits
    // so that the header never changes its shape.
    value = std::clamp(value, 0, 99);
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

std::string_view KeysFor(char c) {
    switch (c) {
        case ' ':
            return "*2";
        case '-':
            return "*3";
        case 'U':
            return "*1";
        case '[':
            return "*4";
        case ']':
            return "*5";
        default:
            return {};
    }
}

bool IsTone(char c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || (c >= 'A' && c <= 'D') ||
           (c >= 'a' && c <= 'd');
}

}  // namespace

std::string FormatHeader(const TimeOfDay& time, int16_t probe) {
    std::string header;
    if (probe == 0)
        header += "[-] ";
    header += '[';
    AppendTwoDigits(header, time.hour);
    header += ' ';
    AppendTwoDigits(header, time.minute);
    header += ']';
    return header;
}

std::string EncodeKeypad(std::string_view message) {
    std::string keys;
    for (const char c : message) {
        if (c == '\0')
            break;
        if (c >= '0' && c <= '9')
            keys += c;
        else
            keys += KeysFor(c);
    }
    keys += '#';
    if (keys.size() > kMessageWidth)
        keys.resize(kMessageWidth);
    return keys;
}

std::string DialTextBeforePin(const DialFields& f) {
    std::string text;
    for (const std::string_view part :
         {f.dialPrefix, f.accessDigit, f.wait0, f.accessNumber, f.wait1, f.cardNumber})
        text += part;
    return text;
}

std::string JoinDialString(const DialFields& f, std::string_view encodedPage) {
    std::string dial = DialTextBeforePin(f);
    for (const std::string_view part : {f.cardPin, f.wait2, f.number, f.wait3, encodedPage})
        dial += part;
    return dial;
}

int32_t EstimateDialSeconds(const DialTimings& timings, std::string_view dialString) {
    // Register values are at most three digits and a dial string is a few
    // hundred characters, so the sum is far inside 32 bits; it is kept in 64
    // bits only so that no input can overflow.
    const int64_t commaMs = int64_t{timings.commaSeconds} * 1000;
    const int64_t toneMs = timings.toneMs;
    int64_t totalMs = 0;
    for (const char c : dialString) {
        if (IsTone(c))
            totalMs += toneMs;
        else if (c == ',')
            totalMs += commaMs;
    }
    totalMs += int64_t{timings.dialToneSeconds} * 1000;
    const int64_t seconds = totalMs / 1000 + 4;  // integer division truncates toward zero
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace page
