/*
 * Compares the text of each known settings key with what the program gets when it reads it, and
 * builds a sentence for each mismatch. The loop takes the raw text from the snapshot for the NUL
 * and quote checks, then the value as read for the length or number check. One key can therefore
 * give several doubts. The file is not read again: lookups all go to the snapshot passed in.
 */
#include "settings/SettingsDoubts.h"

#include <cstddef>
#include <string_view>

#include "settings/IniText.h"

namespace {

constexpr const char* kSection = "Tarvox";

// kPort is checked like kNumber; only the sentence for a value without a leading digit differs.
enum class Kind { kPort, kNumber, kText };

struct Key {
    const char* name;
    Kind kind;
    // Consulted for kText alone, so the number keys carry 0.
    std::size_t readLimit;  // characters a text keeps
};

// In the order the settings are read.
constexpr Key kKeys[] = {
    {"CommPort", Kind::kPort, 0},       {"CallMinderOnly", Kind::kNumber, 0},
    {"DialString", Kind::kText, 9},     {"AccessDigit", Kind::kText, 31},
    {"Wait0", Kind::kText, 31},         {"AccessNumber", Kind::kText, 31},
    {"Wait1", Kind::kText, 31},         {"CreditCardNumber", Kind::kText, 31},
    {"CreditCardPin", Kind::kText, 31}, {"Wait2", Kind::kText, 31},
    {"Number", Kind::kText, 31},        {"Wait3", Kind::kText, 31},
    {"Message", Kind::kText, 31},
};

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// A quote at one end with no partner at the other is read as part of it.
bool UnmatchedQuote(std::string_view value) {
    if (value.empty())
        return false;
    const bool front = IsQuote(value.front());
    const bool back = IsQuote(value.back());
    // A lone quote is its own front and back, so the comparison below would take it for a closed
    // pair.
    if (value.size() == 1)
        return front;
    return (front || back) && value.front() != value.back();
}

bool AllDigits(std::string_view value) {
    // The search finds nothing in an empty text either, hence the separate test.
    return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
}

// Digits as the number they make, without leading zeros ("007" is "7").
std::string_view WithoutLeadingZeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    // All zeros must leave one: "000" becomes "0", which equals the text of a read 0.
    return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

std::string ShownNumber(std::string_view value) {
    constexpr std::size_t kShown = 16;
    return value.size() > kShown ? std::string(value.substr(0, kShown)) + "..."
                                 : std::string(value);
}

// The number keys read their leading digits, 0 without any, in 16 bits.
std::string NumberDoubt(const Key& key, const CProfileSnapshot& file, std::string_view value,
                        const std::string& where) {
    if (AllDigits(value)) {
        const int16_t read = file.ReadInt(kSection, key.name, 0);
        // Compared as text, so digits of any length are handled without overflow: "70000" can
        // equal no int16_t and is reported, "007" matches 7.
        if (WithoutLeadingZeros(value) == std::to_string(read))
            return {};
        return std::string(key.name) + "=" + ShownNumber(value) + where +
               " is too large a number: it reads as " + std::to_string(read);
    }
    const std::string said = std::string(key.name) + "=" + ShownNumber(value) + where;
    if (value.empty() || value.front() < '0' || value.front() > '9') {
        if (key.kind == Kind::kPort) {
            // Without a COM0 key, DevicePathForPort would turn port 0 into /dev/ttyS-1.
            return said + " is not a port number: port 0 has no device" +
                   (file.Raw("Ports", "COM0") ? " but the one [Ports] COM0 names" : "");
        }
        return said + " is not a number: it reads as 0";
    }
    // Here the value starts with a digit but goes on with something else, as in "12ab".
    return said + " is not a plain number: it reads as " +
           std::to_string(file.ReadInt(kSection, key.name, 0));
}

}  // namespace

std::vector<std::string> SettingsDoubts(const CProfileSnapshot& file, const std::string& path) {
    const std::string where = " in " + path;
    std::vector<std::string> cutByNul;
    std::vector<std::string> doubts;
    for (const Key& key : kKeys) {
        const std::optional<std::string_view> raw = file.Raw(kSection, key.name);
        if (!raw)
            continue;
        // A NUL byte ends the value as read ("55\0 50199" reads as "55"),
        // which would page a wrong number without a word.
        if (raw->find('\0') != std::string_view::npos)
            cutByNul.emplace_back(key.name);
        // Cut at the NUL first, so a closing quote behind it does not count as a partner.
        const std::string_view written = raw->substr(0, raw->find('\0'));
        if (UnmatchedQuote(written)) {
            doubts.push_back(std::string(key.name) + where +
                             " has a quote that is not closed: the quote is read as part of "
                             "the value");
        }
        const std::string_view value = ini::ReadValue(*raw);
        if (key.kind != Kind::kText) {
            if (std::string doubt = NumberDoubt(key, file, value, where); !doubt.empty())
                doubts.push_back(std::move(doubt));
        } else if (value.size() > key.readLimit) {
            // Gives only the length: 12 characters in DialString are reported with the first 9
            // read, while exactly 9 pass.
            doubts.push_back(std::string(key.name) + where + " has " +
                             std::to_string(value.size()) + " characters: only the first " +
                             std::to_string(key.readLimit) + " are read");
        }
    }
    if (!cutByNul.empty()) {
        std::string keys;
        // Three names join as "A, B and C", two as "A and B".
        for (std::size_t i = 0; i < cutByNul.size(); ++i)
            keys += (i == 0 ? "" : i + 1 == cutByNul.size() ? " and " : ", ") + cutByNul[i];
        // One sentence covers all these keys, so it waits for the loop to end and then goes ahead
        // of the other doubts.
        doubts.insert(
            doubts.begin(),
            (cutByNul.size() == 1 ? "The value of " : "The values of ") + keys + where +
                (cutByNul.size() == 1 ? " holds a NUL byte: it is" : " hold a NUL byte: each is") +
                " read only up to it");
    }
    return doubts;
}
