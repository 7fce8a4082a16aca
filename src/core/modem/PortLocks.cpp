#include "modem/PortLocks.h"

#include <QDir>
#include <algorithm>

std::vector<std::string> PortLockFolders() {
    return {"/var/lock",         "/etc/locks", "/var/spool/locks",
            "/var/spool/uucp",   "/tmp",       "/var/tmp",
            "/var/lock/lockdev", "/run/lock",  QDir::tempPath().toStdString()};
}

std::string PortLockName(const std::string& canonicalDevice) {
    std::string name =
        canonicalDevice.rfind("/dev/", 0) == 0 ? canonicalDevice.substr(5) : canonicalDevice;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}
