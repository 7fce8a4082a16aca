/*
 * Checks how errno values become a text, a message with a prefix and a Failure with its kind, and
 * that the texts stay right when eight threads ask for them at once.
 */
#include "base/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

using base::FailureKind;

TEST(SystemError, TheTextsAndKindsOfErrnoValues) {
    const struct {
        int error;
        const char* text;
        FailureKind kind;
    } cases[] = {
        {ENOENT, "No such file or directory", FailureKind::kNotFound},
        {EACCES, "Permission denied", FailureKind::kDenied},
        {EBUSY, "Device or resource busy", FailureKind::kBusy},
        {EISDIR, "Is a directory", FailureKind::kWrongKind},
        {EIO, "Input/output error", FailureKind::kLost},
        {EMFILE, "Too many open files", FailureKind::kFailed},
        // A value with no name gets the library's text, not an empty one.
        {99999, "Unknown error 99999", FailureKind::kFailed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::ErrnoText(c.error), c.text);
        EXPECT_EQ(base::ErrnoMessage("Cannot read /x", c.error),
                  std::string("Cannot read /x: ") + c.text);
        // The prefix and the text are joined by a colon: "pipe" with EIO gives "pipe: Input/output
        // error" and the kind kLost.
        const base::Failure failure = base::ErrnoFailure("pipe", c.error);
        EXPECT_EQ(failure.kind, c.kind) << c.text;
        EXPECT_EQ(failure.detail, std::string("pipe: ") + c.text);
    }
}

// The unknown values are the ones the C library formats into a buffer: each
// thread must get its own text back.
TEST(SystemError, EachThreadGetsItsOwnText) {
    std::vector<std::thread> threads;
    // Each thread adds only to its own element and the vector never grows after this, so the
    // counts need no lock.
    std::vector<int> wrong(8, 0);
    threads.reserve(wrong.size());
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            const int error = 100000 + t;
            const std::string expected = "Unknown error " + std::to_string(error);
            for (int i = 0; i < 2000; ++i)
                wrong[static_cast<std::size_t>(t)] += base::ErrnoText(error) != expected;
        });
    }
    // The joins must come before the check, which reads what the threads wrote.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
