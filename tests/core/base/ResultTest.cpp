/*
 * Checks that a Result carries either its value or a failure with a kind and a detail, for a type
 * that can only be moved and for void, where a default-constructed Result is a success.
 */
#include "base/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using base::Fail;
using base::FailureKind;
using base::Result;

Result<std::unique_ptr<std::string>> Made(bool ok) {
    if (!ok)
        return Fail(FailureKind::kBusy, "Port busy: /dev/ttyS0");
    return std::make_unique<std::string>("made");
}

TEST(Result, HoldsTheValueOrTheFailureWithItsKindAndDetail) {
    Result<std::unique_ptr<std::string>> made = Made(true);
    ASSERT_TRUE(made.Ok());
    // A value that can only move is moved out whole.
    std::unique_ptr<std::string> value = std::move(made).Value();
    EXPECT_EQ(*value, "made");

    const Result<std::unique_ptr<std::string>> refused = Made(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Kind(), FailureKind::kBusy);
    EXPECT_EQ(refused.Detail(), "Port busy: /dev/ttyS0");

    const Result<void> done;
    EXPECT_TRUE(done.Ok());
    const Result<void> failed = Fail(FailureKind::kInvalid, "a quote is not closed");
    ASSERT_FALSE(failed);
    // Failures compare by what they hold, so two built apart from the same kind and detail are
    // equal.
    EXPECT_EQ(failed.Error(), Fail(FailureKind::kInvalid, "a quote is not closed"));
}

}  // namespace
