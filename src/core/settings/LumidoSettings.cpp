#include "settings/LumidoSettings.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/ProfileStore.h"

namespace {

constexpr const char* kSection = "Lumido";

// Of a long list of the same kind of sentence, this many are said one by
// one, then how many more there are.
constexpr std::size_t kSaidOneByOne = 5;

bool HasNul(std::string_view raw) {
    return raw.find('\0') != std::string_view::npos;
}

// A value in a sentence: a number's text, cut where it could only be noise.
std::string Shown(std::string_view value) {
    constexpr std::size_t kShown = 16;
    return value.size() > kShown ? std::string(value.substr(0, kShown)) + "..."
                                 : std::string(value);
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

// Our keys are plain numbers, not the 16-bit fields of [Tarvox]: an optional
// sign and digits, the whole value; nothing when it is anything else. Far
// too large a number stays far too large.
std::optional<int64_t> PlainNumber(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    constexpr int64_t kFar = int64_t{1} << 40;
    int64_t n = 0;
    for (const char c : value)
        n = std::min(kFar, n * 10 + (c - '0'));
    return negative ? -n : n;
}

class Reader {
  public:
    Reader(const CProfileSnapshot& file, const std::string& path)
        : m_file(file), m_where(" in [Lumido] of " + path) {}

    // A number from `least` to `most`, `def` when the key is missing or empty.
    int Number(const char* key, int def, int least, int most) {
        const std::optional<std::string_view> value = Value(key);
        if (!value || value->empty())
            return def;
        const std::string said = std::string(key) + "=" + Shown(*value) + m_where;
        const std::optional<int64_t> n = PlainNumber(*value);
        if (!n) {
            Say(said + " is not a number: it reads as the default, " + std::to_string(def));
            return def;
        }
        if (*n < least || *n > most) {
            const int read = *n < least ? least : most;
            Say(said + (*n < least ? " is less than " : " is more than ") + std::to_string(read) +
                ": it reads as " + std::to_string(read));
            return read;
        }
        return static_cast<int>(*n);
    }

    // A number from `least` to `most`; `def` when it is missing, empty, no
    // number or out of that range.
    int NumberOrDefault(const char* key, int def, int least, int most) {
        const std::optional<std::string_view> value = Value(key);
        if (!value || value->empty())
            return def;
        const std::optional<int64_t> n = PlainNumber(*value);
        if (n && *n >= least && *n <= most)
            return static_cast<int>(*n);
        Say(std::string(key) + "=" + Shown(*value) + m_where +
            (n ? " is not from " + std::to_string(least) + " to " + std::to_string(most)
               : std::string(" is not a number")) +
            ": it reads as the default, " + std::to_string(def));
        return def;
    }

    // 0 or 1; any other number reads as off, as it always has.
    bool Switch(const char* key) {
        const std::optional<std::string_view> value = Value(key);
        if (!value || value->empty())
            return false;
        const std::optional<int64_t> n = PlainNumber(*value);
        if (n && (*n == 0 || *n == 1))
            return *n == 1;
        Say(std::string(key) + "=" + Shown(*value) + m_where +
            (n ? " is neither 0 nor 1" : " is not a number") + ": it reads as 0 (off)");
        return false;
    }

    // The whole text, without one pair of quotes around it, NUL bytes and
    // all; empty when the key is missing.
    std::string Text(const char* key) {
        const std::optional<std::string_view> raw = m_file.Raw(kSection, key);
        if (!raw)
            return {};
        std::string_view value = *raw;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }

    void SayNulIn(const char* key, const char* outcome) {
        Say(std::string(key) + m_where + " holds a NUL byte: " + outcome);
    }

    void Say(std::string doubt) { m_doubts.push_back(std::move(doubt)); }

    // A value read only up to its NUL byte: "[Lumido] Retries", "[Names] 5551234".
    void Cut(std::string key) { m_cut.push_back(std::move(key)); }

    // The values cut by a NUL byte, in one sentence.
    void SayCut(const std::string& path) {
        if (m_cut.empty())
            return;
        Say((m_cut.size() == 1 ? "The value of " : "The values of ") + Listed(m_cut) + " in " +
            path + (m_cut.size() == 1 ? " holds a NUL byte: it is" : " hold a NUL byte: each is") +
            " read only up to it");
    }

    std::vector<std::string> TakeDoubts() { return std::move(m_doubts); }

  private:
    // The number keys' value as read: up to a NUL byte, without quotes.
    std::optional<std::string_view> Value(const char* key) {
        const std::optional<std::string_view> raw = m_file.Raw(kSection, key);
        if (!raw)
            return std::nullopt;
        if (HasNul(*raw))
            Cut(std::string("[Lumido] ") + key);
        return ini::ReadValue(*raw);
    }

    const CProfileSnapshot& m_file;
    std::string m_where;
    std::vector<std::string> m_doubts;
    std::vector<std::string> m_cut;
};

}  // namespace

LumidoSettings LoadLumidoSettings(const CProfileStore& profile) {
    LumidoSettings settings;
    const CProfileSnapshot snapshot = profile.Read();
    Reader read(snapshot, profile.Path());

    // The commands go as written: a NUL byte is a control character, which
    // the sending refuses with its place.
    settings.initString = read.Text("InitString");
    if (HasNul(settings.initString))
        read.SayNulIn("InitString", "nothing of it is sent");
    settings.callerIdInPage = read.Switch("CallerIdInPage");
    settings.retries = read.Number("Retries", 0, 0, LumidoSettings::kMaxRetries);

    std::vector<std::pair<std::string, std::string>> names;
    std::vector<std::string> namesCut;
    for (const auto& [key, raw] : snapshot.RawEntries("Names")) {
        if (HasNul(raw))
            namesCut.push_back("[Names] " + std::string(key));
        names.emplace_back(key, ini::ReadValue(raw));
    }
    settings.names = CCallerNames(names);

    for (const char* key : {"NeverPage", "PageOnly"}) {
        // A NUL byte parts two patterns, as a blank does: the list is never
        // cut short (a caller at its end would be paged).
        std::string list = read.Text(key);
        if (HasNul(list)) {
            read.SayNulIn(key, "it is read as a blank between two patterns");
            for (char& c : list) {
                if (c == '\0')
                    c = ' ';
            }
        }
        std::vector<std::string> strangers;
        CCallerPatterns patterns = CCallerPatterns::Parse(list, settings.names, &strangers);
        for (const std::string& word : strangers)
            settings.strangers.push_back(std::string(key) + ": " + word);
        (std::string_view(key) == "NeverPage" ? settings.neverPage : settings.pageOnly) =
            std::move(patterns);
    }
    // A program's arguments cannot hold a NUL byte: run as cut, it would be
    // given other arguments than the ones written.
    settings.onEvent = read.Text("OnEvent");
    if (HasNul(settings.onEvent)) {
        read.SayNulIn("OnEvent", "no program is run");
        settings.onEvent.clear();
    }
    settings.onEventTimeout = read.Number("OnEventTimeout", LumidoSettings::kDefaultOnEventTimeout,
                                          1, LumidoSettings::kMaxOnEventTimeout);
    settings.notify = read.Switch("Notify");
    settings.trayIcon = read.Switch("TrayIcon");
    settings.announceHeld = read.Switch("AnnounceHeld");
    settings.probe = read.Number("Probe", 1, 0, 1) != 0;
    // Out of range, these are the default rather than the nearest end: a
    // slip of the pen (0) must not shrink the history to one small file and
    // throw the older files away at the next rotation.
    settings.historyFileMiB =
        read.NumberOrDefault("HistoryFileMiB", LumidoSettings::kDefaultHistoryFileMiB, 1,
                             LumidoSettings::kMaxHistoryFileMiB);
    settings.historyOldFiles =
        read.NumberOrDefault("HistoryOldFiles", LumidoSettings::kDefaultHistoryOldFiles, 1,
                             LumidoSettings::kMaxHistoryOldFiles);

    // A long list of one kind is said in part, then counted.
    for (std::size_t i = 0; i < namesCut.size() && i < kSaidOneByOne; ++i)
        read.Cut(namesCut[i]);
    read.SayCut(profile.Path());
    if (namesCut.size() > kSaidOneByOne) {
        read.Say(std::to_string(namesCut.size() - kSaidOneByOne) + " more entries of [Names] in " +
                 profile.Path() + " hold a NUL byte: each is read only up to it");
    }
    const std::vector<CCallerNames::SameNumber>& same = settings.names.SameNumbers();
    for (std::size_t i = 0; i < same.size() && i < kSaidOneByOne; ++i) {
        read.Say("[Names] in " + profile.Path() + " names one number twice: " + same[i].used +
                 " is used, not " + same[i].unused + " (the first entry wins)");
    }
    if (same.size() > kSaidOneByOne) {
        read.Say(std::to_string(same.size() - kSaidOneByOne) + " more entries of [Names] in " +
                 profile.Path() + " name a number named before: the first entry wins");
    }
    settings.doubts = read.TakeDoubts();
    return settings;
}
