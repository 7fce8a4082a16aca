#include "settings/CoreDumps.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

bool KeepOutOfCoreDumps(std::string* error) {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0)
        return true;
    if (error)
        *error = std::strerror(errno);
    return false;
}
