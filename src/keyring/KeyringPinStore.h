#pragma once

#include "settings/PinStore.h"

// The desktop keyring (Secret Service) itself, through its jobs on a thread of
// their own; the credential file serves when there is no keyring or it holds
// no entry. Only the window program and the PIN helper link it: the keyring's
// library brings the session bus, GLib's threads and libsecret, which stay
// for good once loaded.
CPinStore& KeyringPinStore();
