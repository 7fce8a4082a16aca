/*
 * Decides which callers page, from number text alone. Reported numbers and the keys of the names
 * list are both reduced to bare digits, so punctuation never affects a comparison. The names list
 * must be built first: its lookup can supply a caller's alias, and pattern parsing asks it which
 * words are known names. A parsed list then tests one caller against its patterns, and the last
 * function combines two such lists into a reason for holding a page back, or an empty string.
 */
#include "settings/CallerRules.h"

#include <algorithm>

#include "settings/IniText.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The digits of a reported number; empty for "P", "O" and no report.
std::string NumberDigits(std::string_view number) {
    if (number == "P" || number == "O")
        return {};
    std::string digits;
    for (const char c : number) {
        if (IsDigit(c))
            digits += c;
    }
    return digits;
}

bool Withheld(const CallerKey& caller) {
    return caller.number == "P";
}

// Also true for "P", which has no digits, so a caller that must tell the two apart has to test
// Withheld as well.
bool Unknown(const CallerKey& caller) {
    return caller.number == "O" || NumberDigits(caller.number).empty();
}

// Digits and "?" match the same count of digits, place by place.
bool SameShape(std::string_view pattern, std::string_view digits) {
    // Equal lengths are what keep digits[i] in range in the loop below.
    if (pattern.size() != digits.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != digits[i])
            return false;
    }
    return true;
}

}  // namespace

CCallerNames::CCallerNames(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Which entry named each number first, to say so when another follows.
    std::unordered_map<std::string, std::size_t> firstAt;
    auto written = [&](std::size_t at) {
        std::string entry = entries[at].first;
        entry += '=';
        entry += entries[at].second;
        return entry;
    };
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const auto& [key, name] = entries[at];
        std::string digits;
        bool number = true;
        for (const char c : key) {
            if (IsDigit(c))
                digits += c;
            else if (std::string_view("+-() .").find(c) == std::string_view::npos)
                number = false;
        }
        // A skipped entry claims no number, so a later entry with the same digits and a usable
        // name still counts as the first.
        if (!number || digits.empty() || name.empty())
            continue;
        const auto [first, added] = firstAt.try_emplace(digits, at);
        if (added) {
            m_names.insert(ini::UpperAscii(name));
            // The digits may be moved out here because try_emplace was given an lvalue and stored
            // its own copy.
            m_byDigits.emplace(std::move(digits), name);
        } else if (entries[first->second].second != name) {
            // An exact repeat of the name is not reported; a difference in letter case alone is.
            m_sameNumbers.push_back({written(first->second), written(at)});
        }
    }
}

std::string CCallerNames::Lookup(std::string_view number) const {
    const std::string digits = NumberDigits(number);
    if (digits.empty())
        return {};
    if (const auto exact = m_byDigits.find(digits); exact != m_byDigits.end())
        return exact->second;
    // The longest entry the number ends with, of kMinSuffixDigits or more.
    for (std::size_t length = digits.size() - 1; length >= kMinSuffixDigits; --length) {
        // For 15551234567 the last 10 digits are tried first, then 9, 8 and 7, so the most
        // specific entry wins.
        if (const auto it = m_byDigits.find(digits.substr(digits.size() - length));
            it != m_byDigits.end())
            return it->second;
    }
    return {};
}

bool CCallerNames::HasName(std::string_view name) const {
    return m_names.count(ini::UpperAscii(name)) != 0;
}

CCallerPatterns CCallerPatterns::Parse(std::string_view text, const CCallerNames& names,
                                       std::vector<std::string>* strangers) {
    CCallerPatterns patterns;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto separator = [](char c) { return c == ' ' || c == '\t' || c == ','; };
        while (i < text.size() && separator(text[i]))
            ++i;
        std::size_t end = i;
        while (end < text.size() && !separator(text[end]))
            ++end;
        if (end == i)
            break;
        const std::string_view token = text.substr(i, end - i);
        i = end;

        std::string_view body = token;
        // The token has at least one character here, since an empty one left the loop above.
        const bool rest = body.back() == '*';
        if (rest)
            body.remove_suffix(1);
        const bool shape =
            std::all_of(body.begin(), body.end(), [](char c) { return IsDigit(c) || c == '?'; });
        // A lone "*" passes with an empty body and matches every caller whose number has digits.
        // Number shapes and the two words are tested before names, so a name spelled like one of
        // them is never reached as a name.
        if (shape && (rest || !body.empty())) {
            patterns.m_patterns.push_back({Kind::kDigits, std::string(body), rest});
        } else if (ini::EqualsNoCase(token, "withheld")) {
            patterns.m_patterns.push_back({Kind::kWithheld, {}, false});
        } else if (ini::EqualsNoCase(token, "unknown")) {
            patterns.m_patterns.push_back({Kind::kUnknown, {}, false});
        } else {
            if (strangers && !names.HasName(token))
                strangers->emplace_back(token);
            patterns.m_patterns.push_back({Kind::kName, std::string(token), false});
        }
    }
    return patterns;
}

bool CCallerPatterns::MatchesOne(const Pattern& p, const CallerKey& caller) {
    switch (p.kind) {
        case Kind::kWithheld:
            return Withheld(caller);
        case Kind::kUnknown:
            return !Withheld(caller) && Unknown(caller);
        case Kind::kName:
            return !caller.alias.empty() && ini::EqualsNoCase(p.text, caller.alias);
        case Kind::kDigits:
            break;
    }
    const std::string digits = NumberDigits(caller.number);
    if (digits.empty())
        return false;  // no number: only the words speak of it
    // The prefix is compared from the first reported digit: "555*" matches 5551234 but not
    // 15551234, which begins with 155.
    if (p.rest)
        return digits.size() >= p.text.size() &&
               SameShape(p.text, std::string_view(digits).substr(0, p.text.size()));
    if (SameShape(p.text, digits))
        return true;
    return p.text.size() >= kMinSuffixDigits && digits.size() > p.text.size() &&
           SameShape(p.text, std::string_view(digits).substr(digits.size() - p.text.size()));
}

bool CCallerPatterns::Matches(const CallerKey& caller) const {
    return std::any_of(m_patterns.begin(), m_patterns.end(),
                       [&](const Pattern& p) { return MatchesOne(p, caller); });
}

std::string PageHeldBack(const CCallerPatterns& neverPage, const CCallerPatterns& pageOnly,
                         const CallerKey& caller, const std::string& who) {
    // NeverPage is asked first, so it wins for a caller in both lists. An empty PageOnly restricts
    // no one.
    if (neverPage.Matches(caller))
        return who + " is in NeverPage";
    if (!pageOnly.Empty() && !pageOnly.Matches(caller))
        return who + " is not in PageOnly";
    return {};
}
