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
        return m_pin ? PinAnswer::Pin(*m_pin) : PinAnswer::None();
    }
    PinStoreResult Store(const std::string& pin) override {
        if (failStores)
            return PinNotStored("refused by the test");
        m_pin = pin;
        return {};
    }
    std::optional<std::string> m_pin;
    bool failStores = false;
    std::string unavailable;  // when set, Load answers "unavailable" with it
};
