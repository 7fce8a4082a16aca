#include "watch/EventProgram.h"

#include <cctype>

#include "watch/Escape.h"

namespace {

constexpr std::string_view kPrefix = "LUMIDO_";
// A service's credentials folder holds the PIN's file: a program run for an
// event has no business there.
constexpr std::string_view kSecretVariables[] = {"CREDENTIALS_DIRECTORY"};

bool NamesOurSecrets(std::string_view item) {
    for (const std::string_view name : kSecretVariables) {
        if (item.size() > name.size() && item.compare(0, name.size(), name) == 0 &&
            item[name.size()] == '=')
            return true;
    }
    return false;
}

// The variable's name for a history field.
std::string VariableFor(std::string_view key) {
    if (key == "text")
        return "PAGE";
    if (key == "code")
        return "RESULT";
    if (key == "date")
        return "CALL_DATE";
    // A plain TIME would clash with the LUMIDO_TIME that EventEnvironment sets for the event
    // itself.
    if (key == "time")
        return "CALL_TIME";
    std::string name;
    for (const char c : key)
        name +=
            std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
    return name;
}

}  // namespace

base::Result<std::vector<std::string>> SplitArguments(std::string_view line) {
    std::vector<std::string> args;
    std::string word;
    // Kept apart from word.empty(), because a pair of quotes with nothing between them is an
    // argument too: a '' b gives three.
    bool inWord = false;
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == Quote::Single) {
            if (c == '\'')
                quote = Quote::None;
            else
                word += c;
            continue;
        }
        if (quote == Quote::Double) {
            if (c == '"') {
                quote = Quote::None;
            } else if (c == '\\' && i + 1 < line.size() &&
                       std::string_view("\"\\$`\n").find(line[i + 1]) != std::string_view::npos) {
                // The backslash and the character after it are consumed together; an escaped line
                // end adds nothing to the word.
                if (line[++i] != '\n')
                    word += line[i];
            } else {
                // A backslash before any other character stays: "a\b" in double quotes keeps all
                // three characters.
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                args.push_back(std::move(word));
            // The word may just have been moved from, which leaves its content unspecified.
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            quote = Quote::Single;
        } else if (c == '"') {
            quote = Quote::Double;
        } else if (c == '\\') {
            if (i + 1 == line.size()) {
                return base::Fail(base::FailureKind::kInvalid, "it ends in a backslash");
            }
            if (line[++i] != '\n')
                word += line[i];
            else if (word.empty())
                inWord = false;
        } else {
            word += c;
        }
    }
    if (quote != Quote::None) {
        return base::Fail(base::FailureKind::kInvalid, quote == Quote::Single
                                                           ? "a single quote is not closed"
                                                           : "a double quote is not closed");
    }
    if (inWord)
        args.push_back(std::move(word));
    return args;
}

std::vector<std::string> EventEnvironment(const HistoryEvent& event, std::string_view isoTime) {
    std::vector<std::string> env;
    auto add = [&env](std::string_view name, std::string_view value) {
        env.push_back(std::string(kPrefix) + std::string(name) + "=" + WithoutControls(value));
    };
    add("EVENT", event.kind);
    add("TIME", isoTime);
    const bool probe = event.kind == history::kProbe;
    for (const auto& [key, value] : event.fields) {
        // The dial string carries the calling-card fields: never passed,
        // masked or not.
        if (key == "dial")
            continue;
        // Only the fact that the PIN is missing is passed on; any other value of this field is
        // left out.
        if (key == "pin") {
            if (value == "missing")
                add("PIN_MISSING", "yes");
            continue;
        }
        if (probe && key == "result") {
            add("PROBE", value);
            // Any other finding still sets LUMIDO_VOICEMAIL, with an empty value.
            add("VOICEMAIL", value == "voicemail" ? "yes" : value == "dialtone" ? "no" : "");
            continue;
        }
        add(VariableFor(key), value);
    }
    return env;
}

std::string IsoLocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // For +0100 the text has 24 characters, and the colon goes in at 22 to give +01:00.
    std::string iso = text;
    // +hhmm to +hh:mm
    if (iso.size() >= 5)
        iso.insert(iso.size() - 2, ":");
    return iso;
}

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& inherited,
                                            const std::vector<std::string>& event) {
    std::vector<std::string> env;
    env.reserve(inherited.size() + event.size());
    for (const std::string& item : inherited) {
        if (item.compare(0, kPrefix.size(), kPrefix) != 0 && !NamesOurSecrets(item))
            env.push_back(item);
    }
    env.insert(env.end(), event.begin(), event.end());
    return env;
}
