#pragma once

// The window tests wait on a real line, a real keyring and a real desktop.
// On a shared, loaded machine, or under the sanitizers, one of those steps
// can take longer than QTest's five seconds, which makes a slow run look
// like a fault. Every QTRY wait in these tests gets the same generous
// patience instead; a wait that comes true is as quick as before, and one
// that never does still fails.

#include <QTest>

namespace desktop_test {
constexpr int kPatienceMs = 30000;
}

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, desktop_test::kPatienceMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) \
    QTRY_COMPARE_WITH_TIMEOUT(expr, expected, desktop_test::kPatienceMs)
