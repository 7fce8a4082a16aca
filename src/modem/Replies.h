#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a modem's reply text says, read by plain functions apart from the port:
// a reply is exactly the bytes that came back (the echo of the command, CR LF
// framing, information lines and the result code).
namespace replies {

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

}  // namespace replies
