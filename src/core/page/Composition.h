#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modem/Clock.h"

// Page composition as plain functions over plain data: the page header, its
// keypad encoding, the dial string and the estimate of the dialling time.
// Nothing here talks to the modem or reads a clock; the engine's operations
// do that and hand the results in.
namespace page {

// The longest text that the page field holds.
inline constexpr std::size_t kMessageWidth = 32;

// "[hh mm]" on the 24-hour clock with leading zeros; "[-] " in front when the
// probe found no dial tone (probe 0). Seconds are never shown.
std::string FormatHeader(const TimeOfDay& time, int16_t probe);

// The keys that send the message from a telephone keypad: digits as they
// are, space "*2", "-" "*3", "U" "*1", "[" "*4", "]" "*5", every other
// character dropped, then "#". The result is cut to kMessageWidth, so a long
// message loses its "#" with the rest of its tail.
std::string EncodeKeypad(std::string_view message);

// The setting fields of the dial string, in the order in which they are dialled.
struct DialFields {
    std::string_view dialPrefix;
    std::string_view accessDigit;
    std::string_view wait0;
    std::string_view accessNumber;
    std::string_view wait1;
    std::string_view cardNumber;
    std::string_view cardPin;
    std::string_view wait2;
    std::string_view number;
    std::string_view wait3;
};

// The fields and the encoded page, each character for character, with
// nothing between them and nothing after them.
std::string JoinDialString(const DialFields& fields, std::string_view encodedPage);

// The part of the dial string in front of the PIN: the PIN starts where it
// ends, whatever digits the PIN shares with the fields around it.
std::string DialTextBeforePin(const DialFields& fields);

// The modem's dialling-time registers as they were reported.
struct DialTimings {
    int32_t commaSeconds = 0;     // S8: pause per comma
    int32_t toneMs = 0;           // S11: one touch tone and its gap
    int32_t dialToneSeconds = 0;  // S6: wait for the dial tone, once per dial
};

// Whole seconds the modem needs to dial the string, plus 4: touch tones
// (digits, "#", "*", A-D in either case) cost one tone each, commas one
// pause each, everything else nothing, and the dial-tone wait is added once.
// The millisecond total is divided by 1000 truncating toward zero.
int32_t EstimateDialSeconds(const DialTimings& timings, std::string_view dialString);

}  // namespace page
