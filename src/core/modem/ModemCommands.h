#pragma once

#include <string>

#include "modem/Clock.h"

class CCommControl;

// What came back to one of Lumido's own commands.
struct CommandAnswer {
    // Everything that came back after the command went out (the echo too).
    std::string text;
    // Its final result line as it came ("OK", "ERROR", "NO CARRIER", or a
    // numeric code after ATV0); empty when none came within the bound.
    std::string result;

    bool Ok() const;
    bool Error() const;
};

// Lumido's own commands to the modem: the InitString and --check's
// questions, apart from the cycle's fixed exchanges (CModem), which keep
// their own timing. Each command is read to its result line, so a result
// that comes a moment after the echo, or a reply that the modem paces out,
// is still that command's and never left for the line to take as a ring.
// A ring that comes while they run (RING text, a caller-ID line, the ring
// line) is not theirs: it is noted, and Rang() tells the caller, who counts
// it as a ring once the commands are over.
class CModemCommands {
  public:
    // A command's result must come within this many seconds (counted on the
    // seconds field of the clock, so 9 to 10 seconds of real time).
    static constexpr int kResultSeconds = 10;

    CModemCommands(CCommControl* comm, Clock& clock) : m_comm(comm), m_clock(clock) {}

    // Takes what waits in the port, sends the command and CR, and reads to
    // the result line or the bound. Nothing is sent once the running step
    // ends (the comm control's step break); the reading stops then too.
    CommandAnswer Ask(const std::string& command);

    // A ring came while a command of this object ran, or waited before it.
    bool Rang() const { return m_rang; }

  private:
    CommandAnswer Exchange(const std::string& command);
    std::string TakeWaiting();

    CCommControl* m_comm;
    Clock& m_clock;
    bool m_rang = false;
};
