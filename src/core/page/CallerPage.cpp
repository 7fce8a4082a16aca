/*
 * Fits a caller's digits into a page behind its header, and turns encoded keys back into display
 * text. Both directions depend on EncodeKeypad: its output length sets how many digits fit, and
 * its star pairs are what the decoder reverses.
 */
#include "page/CallerPage.h"

#include "page/Composition.h"

namespace page {

std::string AddCallerNumber(std::string_view header, std::string_view number) {
    std::string digits;
    for (const char c : number) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    if (digits.empty())
        return std::string(header);
    std::string page = std::string(header) + ' ';
    // EncodeKeypad ends the keys with "#": what it gives beyond that is
    // the room the digits take one key each.
    const std::size_t used = EncodeKeypad(page).size();
    // "[12 34]" and the space take 13 keys with the "#", leaving 19 digits; "[-] " in front makes
    // it 21, leaving 11.
    const std::size_t room = used < kMessageWidth ? kMessageWidth - used : 0;
    if (room == 0)
        return std::string(header);
    if (digits.size() > room)
        digits.erase(0, digits.size() - room);
    return page + digits;
}

std::string DecodeKeypad(std::string_view keys) {
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const char c = keys[i];
        if (c == '#')
            break;
        if (c >= '0' && c <= '9') {
            text += c;
            continue;
        }
        // EncodeKeypad's cut can split a pair, so a lone "*" at the end shows nothing.
        if (c != '*' || i + 1 >= keys.size())
            continue;
        // Advancing i uses up the code key, so "*44" gives "[4", not "[44".
        switch (keys[++i]) {
            case '1':
                text += 'U';
                break;
            case '2':
                text += ' ';
                break;
            case '3':
                text += '-';
                break;
            case '4':
                text += '[';
                break;
            case '5':
                text += ']';
                break;
            default:
                break;
        }
    }
    return text;
}

}  // namespace page
