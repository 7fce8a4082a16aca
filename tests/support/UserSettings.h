#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/ProfileStore.h"

// Writes `ini` as the user's own lumido.ini, where the programs read it (the
// tests run with XDG folders of their own).
inline void WriteSettings(const std::string& ini) {
    const std::string path = CProfileStore::DefaultPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << ini;
}
