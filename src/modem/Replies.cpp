/*
 * Takes a modem reply apart as text, keeping no state between calls. SplitTrimmed does the
 * cutting, and Lines uses it with CR and LF as separators. HasResult and InformationLines both
 * walk those lines: one looks for a given result code, the other drops the echo and the codes and
 * keeps the rest.
 */
#include "modem/Replies.h"

namespace replies {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Equal lengths keep b[i] in range below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

// The numeric form of a verbose result code, or empty when it has none here.
std::string_view NumericForm(std::string_view code) {
    if (EqualsNoCase(code, "OK"))
        return "0";
    if (EqualsNoCase(code, "ERROR"))
        return "4";
    return {};
}

bool IsFinalResult(std::string_view line) {
    return EqualsNoCase(line, "OK") || EqualsNoCase(line, "ERROR") || line == "0" || line == "4";
}

}  // namespace

std::vector<std::string> SplitTrimmed(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    // The bound is inclusive, yet the loop ends: the last part sets end to the size, so from
    // becomes size + 1. For "OK\r\n" split at CR and LF, from runs 0, 3, 4, 5 and only "OK" is
    // kept.
    while (from <= text.size()) {
        std::size_t end = text.find_first_of(separators, from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view part = text.substr(from, end - from);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if (!part.empty())
            parts.emplace_back(part);
        from = end + 1;
    }
    return parts;
}

std::vector<std::string> Lines(std::string_view reply) {
    return SplitTrimmed(reply, "\r\n");
}

bool HasResult(std::string_view reply, std::string_view code) {
    const std::string_view numeric = NumericForm(code);
    for (const std::string& line : Lines(reply)) {
        if (EqualsNoCase(line, code) || (!numeric.empty() && line == numeric))
            return true;
    }
    return false;
}

std::vector<std::string> InformationLines(std::string_view reply, std::string_view command) {
    std::vector<std::string> out;
    bool echoSeen = false;
    for (std::string& line : Lines(reply)) {
        // The echo comes first, once; a later line that happens to read the
        // same is information.
        if (!echoSeen && out.empty() && EqualsNoCase(line, command)) {
            echoSeen = true;
            continue;
        }
        // A line that is just "0" or "4" counts as a result code wherever it stands, not only at
        // the end.
        if (IsFinalResult(line))
            continue;
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace replies
