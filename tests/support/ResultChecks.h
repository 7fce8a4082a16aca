#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/Result.h"

// Success, or the failure's kind and detail in the test's message:
// ASSERT_TRUE(Succeeded(store.WriteString(...))).
template <typename T>
::testing::AssertionResult Succeeded(const base::Result<T>& result) {
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "failed (kind " << static_cast<int>(result.Kind()) << "): " << result.Detail();
}

// The failure's detail; empty on success.
template <typename T>
std::string DetailOf(const base::Result<T>& result) {
    return result ? std::string() : result.Detail();
}

namespace base {
// How a failure shows in a test's message.
inline void PrintTo(const Failure& failure, std::ostream* out) {
    *out << "{kind " << static_cast<int>(failure.kind) << ", \"" << failure.detail << "\"}";
}
}  // namespace base

// Success with the value `expected`: ASSERT_TRUE(SucceededWith(reader.Open(path), true)).
template <typename T>
::testing::AssertionResult SucceededWith(const base::Result<T>& result, const T& expected) {
    if (!result)
        return Succeeded(result);
    if (!(result.Value() == expected))
        return ::testing::AssertionFailure() << "succeeded with another value";
    return ::testing::AssertionSuccess();
}
