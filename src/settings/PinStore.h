#pragma once

#include <optional>
#include <string>

// Where the calling-card PIN is kept: never the INI file, never a log.
class CPinStore {
  public:
    virtual ~CPinStore() = default;

    // The stored PIN, or nothing when the store holds none or cannot be read.
    virtual std::optional<std::string> Load() = 0;

    // Stores the PIN; false when it could not be stored (nothing is then
    // written anywhere in the clear).
    virtual bool Store(const std::string& pin) = 0;
};

// The production store: the desktop keyring (Secret Service), service
// "lumido", key "CreditCardPin"; read-only fallback for services: the first
// line of $CREDENTIALS_DIRECTORY/lumido-pin.
CPinStore& DefaultPinStore();
