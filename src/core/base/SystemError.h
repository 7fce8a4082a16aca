#pragma once

#include <string>
#include <string_view>

#include "base/Result.h"

namespace base {

// The C library's text for an errno value. Safe on any thread (the history
// and the port run on the line's, beside the window's), unlike strerror.
std::string ErrnoText(int error);

// "<what>: <the errno value's text>".
std::string ErrnoMessage(std::string_view what, int error);

// The kind of failure that an errno value stands for.
FailureKind KindOfErrno(int error);

// A failure of kind KindOfErrno(error) with ErrnoMessage(what, error).
Failure ErrnoFailure(std::string_view what, int error);

}  // namespace base
