#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "FakeClock.h"
#include "modem/CommControl.h"
#include "sim/HayesModem.h"

// The simulator's command interpreter behind a port on a fake clock: what is
// written goes to the modem at the fake time, and waiting for input moves
// the fake clock on to the modem's next answer (or by the whole timeout).
// Exchanges that take many seconds against the simulated modem thus run in
// no real time, with the modem's own timing intact.
class SimulatedComm : public CCommControl {
  public:
    SimulatedComm(FakeClock& clock, CHayesModem& modem) : m_clock(clock), m_modem(modem) {}

    void SetCommPort(int32_t port) override { m_port = port; }
    int32_t CommPort() const override { return m_port; }
    void SetPortOpen(bool open) override { m_open = open; }
    bool PortOpen() const override { return m_open; }
    base::Result<void> OpenResult() const override { return {}; }
    void SetInputLen(int32_t) override {}
    void SetOutput(const std::string& text) override { m_modem.Receive(text, Now()); }
    int32_t InBufferCount() override {
        Collect();
        return static_cast<int32_t>(m_pending.size());
    }
    std::string Input() override {
        Collect();
        std::string out;
        out.swap(m_pending);
        return out;
    }
    void WaitForInput(int timeoutMs) override {
        Collect();
        if (!m_pending.empty())
            return;
        const auto now = Now();
        const auto until = now + std::chrono::milliseconds(std::max(timeoutMs, 0));
        const auto next = std::min(m_modem.NextDeadline(), until);
        m_clock.Pass(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
        Collect();
    }
    void BeginExchange() override {}
    void EndExchange() override {}

  private:
    CHayesModem::TimePoint Now() const {
        return CHayesModem::TimePoint{} + std::chrono::milliseconds(m_clock.Elapsed());
    }
    void Collect() {
        m_modem.Advance(Now());
        m_pending += m_modem.TakeOutput();
    }

    FakeClock& m_clock;
    CHayesModem& m_modem;
    std::string m_pending;
    int32_t m_port = 0;
    bool m_open = false;
};
