/*
 * Marks the calling process as not dumpable and turns a refusal into a failed Result.
 */
#include "settings/CoreDumps.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

#include "base/SystemError.h"

base::Result<void> KeepOutOfCoreDumps() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0)
        return {};
    // Saved at once, before another call can overwrite errno.
    const int error = errno;
    return base::Fail(base::KindOfErrno(error), base::ErrnoText(error));
}
