#pragma once

#include <optional>
#include <string>

#include "settings/PinStore.h"

// A PIN store in memory, for tests that are not about the keyring.
class FakePinStore : public CPinStore {
  public:
    PinAnswer Load() override {
        if (!unavailable.empty())
            return PinAnswer::Unavailable(unavailable);
        if (!m_pin)
            return PinAnswer::None();
        return fromCredentialFile ? PinAnswer::Credential(*m_pin) : PinAnswer::Pin(*m_pin);
    }
    PinStoreResult Store(const std::string& pin) override {
        if (failStores)
            return PinNotStored("refused by the test");
        m_pin = pin;
        return {};
    }
    std::optional<std::string> m_pin;
    bool failStores = false;
    bool fromCredentialFile = false;  // Load's PIN is the service's credential file's
    std::string unavailable;          // when set, Load answers "unavailable" with it
};
