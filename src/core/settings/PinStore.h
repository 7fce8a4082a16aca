#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/Result.h"

// What the PIN store answered: a PIN, none stored, or that it could not be
// read. "Cannot read" is never "none": a keyring that does not answer must
// not make anything believe the PIN is gone. A session with no keyring at
// all (no session bus, or no Secret Service on it) is "none", with the
// reason: nothing there can hold a PIN.
struct PinAnswer {
    enum class Kind { kPin, kNone, kUnavailable };
    Kind kind = Kind::kNone;
    std::string pin;  // the PIN, for kPin
    // Why it could not be read, for kUnavailable; for kNone, empty when the
    // keyring answered that it holds none, else why there is no keyring.
    // Never holds the PIN.
    std::string reason;
    // For kPin: read from the service's credential file, not the keyring
    // (so that --check can tell the user which of the two stands).
    bool fromCredentialFile = false;

    static PinAnswer Pin(std::string pin) { return {Kind::kPin, std::move(pin), {}}; }
    static PinAnswer Credential(std::string pin) { return {Kind::kPin, std::move(pin), {}, true}; }
    static PinAnswer None(std::string noKeyring = {}) {
        return {Kind::kNone, {}, std::move(noKeyring)};
    }
    static PinAnswer Unavailable(std::string reason) {
        return {Kind::kUnavailable, {}, std::move(reason)};
    }
    bool operator==(const PinAnswer&) const = default;
};

// Whether the store took a PIN; a store that did not answer in time may
// still take it later, so a failure says only that it was not confirmed.
// Its detail says why not, in the store's words; it never holds the PIN.
using PinStoreResult = base::Result<void>;

// The failure of a store that did not confirm it took the PIN.
inline PinStoreResult PinNotStored(std::string reason) {
    return base::Fail(base::FailureKind::kUnavailable, std::move(reason));
}

// Where the calling-card PIN is kept: never the INI file, never a log.
class CPinStore {
  public:
    virtual ~CPinStore() = default;

    // Waits for the store's answer (a bounded time).
    virtual PinAnswer Load() = 0;

    // The same, waiting no longer than `limit`, and no longer at all once
    // `stop` is asked for (the monitor closes): "unavailable" after either.
    virtual PinAnswer LoadWithin(std::chrono::milliseconds /*limit*/,
                                 const std::stop_token& /*stop*/) {
        return Load();
    }

    // Asks without waiting: `done` gets the answer later, on a thread of the
    // store's own or the caller's, so it must hand it on to where it is used.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): a sink; the stores' own keep it
    virtual void LoadLater(std::function<void(PinAnswer)> done) { done(Load()); }

    // Stores the PIN (an empty one removes it); a failure writes nothing
    // anywhere in the clear.
    virtual PinStoreResult Store(const std::string& pin) = 0;

    // Stores without waiting: `done` gets the result later, like LoadLater's.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): a sink, as LoadLater's
    virtual void StoreLater(const std::string& pin, std::function<void(PinStoreResult)> done) {
        done(Store(pin));
    }
};

// The store the program uses: the one given to SetDefaultPinStore, else the
// PIN helper's (settings/PinHelper.h), which asks the keyring in a process of
// its own so that this one maps no keyring library. The keyring itself holds
// the PIN as service "lumido", key "CreditCardPin"; read-only fallback for
// services: the first line of $CREDENTIALS_DIRECTORY/lumido-pin, read only
// when there is no keyring (no session bus, or no Secret Service on it) or
// it holds no entry (a keyring that failed or did not answer is
// "unavailable", and so is a helper that is there but gives no answer).
CPinStore& DefaultPinStore();

// Makes `store` the one DefaultPinStore answers, before anything asks for it:
// the window program gives the keyring's own store (keyring/KeyringPinStore.h).
void SetDefaultPinStore(CPinStore& store);

// The first line of $CREDENTIALS_DIRECTORY/lumido-pin, for services that run
// without a desktop session; none when there is no such file or line.
std::optional<std::string> ReadPinCredential();
