#include "settings/CoreDumps.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

#include "base/SystemError.h"

bool KeepOutOfCoreDumps(std::string* error) {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0)
        return true;
    if (error)
        *error = base::ErrnoText(errno);
    return false;
}
