#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "modem/Clock.h"

class CCommControl;

// What came back to one of Lumido's own commands.
struct CommandAnswer {
    // Everything that came back after the command went out (the echo too).
    std::string text;
    // Its final result line as it came ("OK", "ERROR", "NO CARRIER", or a
    // numeric code after ATV0); empty when none came.
    std::string result;
    // Above 0: the result came only after the usual bound, this many seconds
    // after the command went out.
    int lateSeconds = 0;

    bool Ok() const;
    bool Error() const;
};

// A result that came later than the usual bound: to the command asked as
// `number` (counted from 1 among this object's commands).
struct LateAnswer {
    std::size_t number = 0;
    std::string command;
    std::string result;
    int seconds = 0;
};

// Lumido's own commands to the modem: the InitString and --check's
// questions, apart from the cycle's fixed exchanges (CModem), which keep
// their own timing. Each command is read to its result line, so a result
// that comes a moment after the echo, or a reply that the modem paces out,
// is still that command's and never left for the line to take as a ring.
//
// A modem busy with a reset or its own start-up may answer many seconds
// late: a command whose result has not come within the usual bound is
// waited for longer, so that the next command goes out only once the modem
// has answered this one and the line is quiet, and its late result is never
// taken for the next command's. Only when it has not answered even then is
// it given up (a modem that is silent, or dropped the command): the
// remaining commands are read within the usual bound, and results that come
// after it are counted against the commands still unanswered, oldest first.
//
// A ring that comes while they run (RING text, a caller-ID line, the ring
// line) is not theirs: it is noted, and Rang() tells the caller, who counts
// it as a ring once the commands are over; from then on no answer is waited
// for beyond the usual bound, so the call is not kept waiting.
class CModemCommands {
  public:
    // A command's result comes within this many seconds (counted on the
    // seconds field of the clock, so 9 to 10 seconds of real time)...
    static constexpr int kResultSeconds = 10;
    // ... or is waited for this much longer before the command is given up.
    static constexpr int kLateSeconds = 30;
    // After a late result, the line is quiet this long before the next command.
    static constexpr int kQuietMs = 1000;

    CModemCommands(CCommControl* comm, Clock& clock) : m_comm(comm), m_clock(clock) {}

    // Takes what waits in the port, sends the command and CR, and reads to
    // the result line or the bound. Nothing is sent once the running step
    // ends (the comm control's step break); the reading stops then too.
    CommandAnswer Ask(const std::string& command);

    // After exchanges that are not this object's (whose late answers it
    // cannot count): reads until the line has been quiet for longer than
    // this modem has been seen to take to answer. What comes is dropped; a
    // ring among it is noted.
    void Settle();

    // A ring came while a command of this object ran, or waited before it.
    bool Rang() const { return m_rang; }
    // The results that came after the usual bound, in the order they came.
    const std::vector<LateAnswer>& LateAnswers() const { return m_late; }
    // The commands whose results have not come (yet), oldest first.
    std::vector<std::string> Unanswered() const;

  private:
    struct Owed {
        std::size_t number;
        std::string command;
        int64_t sentAt;
        // Not answered even after the longer wait: a result that comes
        // later is not counted against it.
        bool givenUp;
    };

    CommandAnswer Exchange(const std::string& command);
    std::string TakeWaiting();
    // Results that came for earlier commands, oldest first; a ring noted.
    void PayOwed(const std::vector<std::string>& results, std::size_t count);
    // Seconds counted on the clock since the first reading.
    int64_t Tick();
    void ReadQuietSpell(std::string& text, int quietMs, int64_t until);

    CCommControl* m_comm;
    Clock& m_clock;
    bool m_rang = false;
    // A command went unanswered even after the longer wait.
    bool m_gaveUp = false;
    std::size_t m_asked = 0;
    int m_slowest = 0;  // seconds the slowest answer took
    std::deque<Owed> m_owed;
    std::vector<LateAnswer> m_late;
    int64_t m_seconds = 0;
    int m_lastReading = -1;
};
