/*
 * Sorts errno values into the core's failure kinds and words them with the C library's text, so
 * that a caller can act on the kind while the user reads the detail.
 */
#include "base/SystemError.h"

#include <cerrno>
#include <cstring>

namespace base {

std::string ErrnoText(int error) {
    // The GNU strerror_r: it gives back either its own static text or the
    // buffer, never a text that another thread may be rewriting.
    char buffer[256];
    // The returned string copies the text before buffer goes out of scope.
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::string ErrnoMessage(std::string_view what, int error) {
    std::string text(what);
    text += ": ";
    text += ErrnoText(error);
    return text;
}

FailureKind KindOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return FailureKind::kNotFound;
        case EACCES:
        case EPERM:
            return FailureKind::kDenied;
        case EBUSY:
        case EADDRINUSE:
        // On Linux EAGAIN has this same value, so it counts as busy too; a case of its own would
        // not compile.
        case EWOULDBLOCK:
            return FailureKind::kBusy;
        case EISDIR:
        case ENOTDIR:
        case ENOTTY:
        case ELOOP:
            return FailureKind::kWrongKind;
        case EINVAL:
        case ENAMETOOLONG:
            return FailureKind::kInvalid;
        case EIO:
        case EPIPE:
        case ECONNRESET:
            return FailureKind::kLost;
        case ECONNREFUSED:
        case ETIMEDOUT:
            return FailureKind::kUnavailable;
        default:
            return FailureKind::kFailed;
    }
}

// For example, "open" with ENOENT gives kNotFound and "open: No such file or directory".
Failure ErrnoFailure(std::string_view what, int error) {
    return {KindOfErrno(error), ErrnoMessage(what, error)};
}

}  // namespace base
