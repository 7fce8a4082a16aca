#pragma once

#include <cstdint>
#include <string>

#include "modem/Clock.h"
#include "modem/CommControl.h"

// Every exchange of AT command lines and replies with the modem. A caller
// builds one on its stack from the comm control that it holds, makes its
// calls and drops it. Every operation is synchronous; every time limit is
// counted in whole seconds on the seconds field of the clock. When the comm
// control's step break says the step ends, every wait ends at once and no
// further command is sent (what was read so far is returned).
class CModem {
  public:
    explicit CModem(CCommControl* pComm, Clock& clock = SystemClock())
        : m_pComm(pComm), m_clock(clock) {}

    // Clears pending input, sends the command and CR, and reads the reply:
    // after WaitSeconds(delay) by draining, or with delay 0 by ReadReply(12).
    // `cleared`, when given, gets the pending input that was cleared;
    // `written`, whether the command went out (a step that ends sends none).
    std::string SendCommand(const std::string& command, int16_t delay,
                            std::string* cleared = nullptr, bool* written = nullptr);

    // minimum 0: drain; above 0: read until that many characters or the window ends.
    std::string ReadReply(int16_t minimum);

    // 0 when the reply to "ATX4DT" reports a missing dial tone, otherwise 1.
    int16_t ProbeDialTone() { return Probe().result; }

    // The probe with what is known of it beside its result.
    struct ProbeOutcome {
        int16_t result = 1;  // as ProbeDialTone
        // Its reply was read to the end: the step did not end during it. A
        // result of 1 from a probe that was not read to its end means nothing.
        bool answered = false;
        std::string cleared;  // what waited before "ATX4DT" went out
    };
    ProbeOutcome Probe();

    void ResetModem();  // "ATZ"
    // "ATH0"; returns what waited before it went out (the answer to a dial).
    std::string HangUp();

    // The register's value; 0 when no number stands where the value is expected.
    int16_t QueryRegister(int16_t number);

    // Waits k whole seconds (1 to 59) on the seconds clock.
    void WaitSeconds(int16_t seconds);

  private:
    CCommControl* m_pComm;
    Clock& m_clock;
};
