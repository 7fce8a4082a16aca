#include <gtest/gtest.h>

#include <QCoreApplication>

#include "settings/PinHelper.h"
#include "settings/PinStore.h"

// The PIN is kept in the real keyring of the test session, reached through
// the PIN helper's process as the monitor reaches it: the settings room links
// no keyring of its own. The keyring's own store is tested in tests/keyring.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    CHelperPinStore helper(LUMIDO_PIN_HELPER);
    SetDefaultPinStore(helper);
    return RUN_ALL_TESTS();
}
