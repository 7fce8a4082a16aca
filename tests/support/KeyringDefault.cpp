#include "keyring/KeyringPinStore.h"

// Test programs that make their own engines and windows use the keyring's
// own store, as the window program does.
namespace {
[[maybe_unused]] const bool g_keyringDefault = (SetDefaultPinStore(KeyringPinStore()), true);
}  // namespace
