#include "settings/LumidoSettings.h"

#include <algorithm>

#include "settings/ProfileStore.h"

namespace {

constexpr const char* kSection = "Lumido";
// Room for several commands; a modem takes about 40 characters a line.
constexpr std::size_t kInitStringBuffer = 512;

}  // namespace

LumidoSettings LoadLumidoSettings(const CProfileStore& profile) {
    LumidoSettings settings;
    settings.initString = profile.ReadString(kSection, "InitString", "", kInitStringBuffer);
    settings.callerIdInPage = profile.ReadInt(kSection, "CallerIdInPage", 0) == 1;
    settings.retries =
        std::clamp<int>(profile.ReadInt(kSection, "Retries", 0), 0, LumidoSettings::kMaxRetries);
    settings.notify = profile.ReadInt(kSection, "Notify", 0) == 1;
    settings.trayIcon = profile.ReadInt(kSection, "TrayIcon", 0) == 1;
    return settings;
}
