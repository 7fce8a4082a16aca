#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a modem's reply text says, read by plain functions apart from the port:
// a reply is exactly the bytes that came back (the echo of the command, CR LF
// framing, information lines and the result code).
namespace replies {

// The text with ASCII a-z upper-cased; every other byte as it is.
std::string UpperAscii(std::string_view text);

// The text split at any of `separators`, blanks and tabs around each part
// trimmed, empty parts left out.
std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separators);

// The reply split at CR and LF, without empty lines and without blanks
// around each line.
std::vector<std::string> Lines(std::string_view reply);

// Whether a line of the reply is exactly `code` ("OK", "ERROR", ...), letter
// case aside; "0" and "4" stand for OK and ERROR after ATV0.
bool HasResult(std::string_view reply, std::string_view code);

// The lines that carry information: neither the echo of `command` nor a
// final result code.
std::vector<std::string> InformationLines(std::string_view reply, std::string_view command);

// The value of a register from the reply to its query `command` ("ATS8?"):
// the three characters that follow the echoed command and its CR CR LF, read
// as blanks and tabs, one optional sign, then digits up to the first other
// character. 0 when the reply ends before them. A modem that does not echo
// moves the value, and then reads as whatever stands there.
int16_t RegisterValue(std::string_view reply, std::string_view command);

// Whether the reply to the dial-tone probe carries the missing dial tone's
// marker "NO D", letter case aside, anywhere in it.
bool SaysNoDialTone(std::string_view reply);

// What the modem answered to a dial string, read from everything that came
// back after it went out (the echo included).
struct DialResult {
    std::string code;  // the verbose form: "BUSY", "NO CARRIER", "CONNECT", ...
    // For a tone page: the service took the tones (the call ended, or the
    // modem went back to commands), or the page never reached it.
    bool delivered = false;
    // Dialling the same number again may get through (not for BLACKLISTED,
    // which the modem answers at every try).
    bool retryable = true;
};

// The first result line of the text, verbose or numeric (ATV0), letter case
// aside; nothing when the text holds none. A numeric code counts only as a
// whole line ended by CR or LF, so the digits of a dial string's echo, or a
// line still arriving, are never taken for one. "CONNECT 2400" is CONNECT.
std::optional<DialResult> FindDialResult(std::string_view text);

// What the text that came back after one of Lumido's own commands (the
// InitString, --check's questions) holds so far. These commands are read to
// their result line, however late it comes, so that a result is always its
// own command's; rings that come meanwhile are noted, not lost.
struct CommandReply {
    // The final result line as it came, blanks trimmed: "OK", "ERROR",
    // "NO CARRIER", "CONNECT 2400", ..., or a numeric code after ATV0.
    // Nothing while it has not come.
    std::optional<std::string> result;
    // Every final result line so far, in order: after a command that went
    // unanswered, its late result comes first and the next command's after it.
    std::vector<std::string> results;
    // The text ends in a result line's CR, and whether a LF follows is not
    // known yet: the LF is still the result's, and a line of digits is a
    // result code after ATV0 (no LF follows) but information otherwise (a LF
    // follows). `settled` in ReadCommandReply decides.
    bool undecided = false;
    // A ring came among the text: a RING line of any kind (RING A, numeric
    // 2 after ATV0), a distinctive ring's cadence line, or a line of a
    // caller-ID report in any of its shapes.
    bool rang = false;
};

// Reads the text that came back since `command` went out. Lines equal to
// the command (its echo) are skipped; a result needs its line end. With
// `settled` (no more characters are coming now) a final digits-and-CR line
// counts as ended without its LF.
CommandReply ReadCommandReply(std::string_view text, std::string_view command,
                              bool settled = false);

// Whether text that came outside any command holds a ring (a RING line or a
// caller-ID report's line).
bool HoldsRing(std::string_view text);

// What came outside any command, while the results of earlier commands may
// still be on their way.
struct UnaskedText {
    // Bytes of whole lines at the start of the text (up to the last CR or LF).
    std::size_t whole = 0;
    // Result lines among them: OK, ERROR, their numeric forms 0 and 4.
    std::size_t results = 0;
    // A line among them that is none of those, blank or an echo of one of
    // `commands`: a ring, a caller's report, or anything else.
    bool other = false;
    // The text after the whole lines may still become a result or an echo.
    bool unended = false;
};
UnaskedText ReadUnasked(std::string_view text, const std::vector<std::string>& commands);

// The commands' result as a code: "ERROR" for ERROR and its numeric 4, "OK"
// for OK and 0, otherwise the line as it is.
std::string VerboseResult(std::string_view result);

}  // namespace replies
