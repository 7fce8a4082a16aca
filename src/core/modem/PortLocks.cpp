/*
 * Derives lock file names from device paths and deletes a process's locks by scanning every
 * candidate folder, since the pid alone does not tell which device was held.
 */
#include "modem/PortLocks.h"

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <fstream>

std::vector<std::string> PortLockFolders() {
    return {"/var/lock",         "/etc/locks", "/var/spool/locks",
            "/var/spool/uucp",   "/tmp",       "/var/tmp",
            "/var/lock/lockdev", "/run/lock",  QDir::tempPath().toStdString()};
}

std::string PortLockName(const std::string& canonicalDevice) {
    std::string name =
        canonicalDevice.rfind("/dev/", 0) == 0 ? canonicalDevice.substr(5) : canonicalDevice;
    // "/dev/pts/3" gives "LCK..pts_3".
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

void RemovePortLocksOf(long pid) {
    const std::string owner = std::to_string(pid);
    for (const std::string& folder : PortLockFolders()) {
        // A missing or unreadable folder gives an empty listing here, not an exception, so the
        // remaining folders are still searched.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().filename().string().rfind("LCK..", 0) != 0)
                continue;
            std::string first;
            std::getline(std::ifstream(entry.path()), first);
            // The whole line must match: pid 123 leaves 1234's lock alone, and an unreadable file
            // reads as empty and stays.
            if (first == owner)
                std::filesystem::remove(entry.path(), error);
        }
    }
}
