#include "settings/LumidoSettings.h"

#include <algorithm>
#include <string_view>

#include "settings/ProfileStore.h"

namespace {

constexpr const char* kSection = "Lumido";
// Room for several commands; a modem takes about 40 characters a line.
constexpr std::size_t kInitStringBuffer = 512;
// A list of patterns: room for dozens of numbers.
constexpr std::size_t kPatternBuffer = 2048;
// A program's path and a few arguments.
constexpr std::size_t kOnEventBuffer = 1024;

}  // namespace

LumidoSettings LoadLumidoSettings(const CProfileStore& profile) {
    LumidoSettings settings;
    settings.initString = profile.ReadString(kSection, "InitString", "", kInitStringBuffer);
    settings.callerIdInPage = profile.ReadInt(kSection, "CallerIdInPage", 0) == 1;
    settings.retries =
        std::clamp<int>(profile.ReadInt(kSection, "Retries", 0), 0, LumidoSettings::kMaxRetries);
    const CProfileSnapshot snapshot = profile.Read();
    settings.names = CCallerNames(snapshot.Entries("Names"));
    for (const char* key : {"NeverPage", "PageOnly"}) {
        std::vector<std::string> strangers;
        CCallerPatterns patterns = CCallerPatterns::Parse(
            snapshot.ReadString(kSection, key, "", kPatternBuffer), settings.names, &strangers);
        for (const std::string& word : strangers)
            settings.strangers.push_back(std::string(key) + ": " + word);
        (std::string_view(key) == "NeverPage" ? settings.neverPage : settings.pageOnly) =
            std::move(patterns);
    }
    settings.onEvent = snapshot.ReadString(kSection, "OnEvent", "", kOnEventBuffer);
    settings.onEventTimeout = std::clamp<int>(
        snapshot.ReadInt(kSection, "OnEventTimeout", LumidoSettings::kDefaultOnEventTimeout), 1,
        LumidoSettings::kMaxOnEventTimeout);
    settings.notify = snapshot.ReadInt(kSection, "Notify", 0) == 1;
    settings.trayIcon = snapshot.ReadInt(kSection, "TrayIcon", 0) == 1;
    // A value out of range, or none a number (read as 0), is the default:
    // a slip of the pen must not shrink the history to one small file.
    auto inRange = [&snapshot](const char* key, int def, int max) {
        const int value = snapshot.ReadInt(kSection, key, static_cast<int16_t>(def));
        return value >= 1 && value <= max ? value : def;
    };
    settings.historyFileMiB = inRange("HistoryFileMiB", LumidoSettings::kDefaultHistoryFileMiB,
                                      LumidoSettings::kMaxHistoryFileMiB);
    settings.historyOldFiles = inRange("HistoryOldFiles", LumidoSettings::kDefaultHistoryOldFiles,
                                       LumidoSettings::kMaxHistoryOldFiles);
    return settings;
}
