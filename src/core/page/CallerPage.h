#pragma once

#include <string>
#include <string_view>

// The caller's number in the page, and the page as the pager shows it.
namespace page {

// The header, a space and as many of the number's last digits as fit: the
// page, encoded with its "#", stays within kMessageWidth keys, so the
// number's end (the part a person recognises) survives the cut. Characters
// other than digits are dropped; with no digits the header stays alone.
std::string AddCallerNumber(std::string_view header, std::string_view number);

// What a numeric pager shows for the keys: digits as they are, the star
// codes as their characters ("*4" "[", "*2" a space), up to the "#".
std::string DecodeKeypad(std::string_view keys);

}  // namespace page
