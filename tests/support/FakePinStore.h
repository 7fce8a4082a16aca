#pragma once

#include <optional>
#include <string>

#include "settings/PinStore.h"

// A PIN store in memory, for tests that are not about the keyring.
class FakePinStore : public CPinStore {
  public:
    std::optional<std::string> Load() override { return m_pin; }
    bool Store(const std::string& pin) override {
        if (failStores)
            return false;
        m_pin = pin;
        return true;
    }
    std::optional<std::string> m_pin;
    bool failStores = false;
};
