#pragma once

#include "modem/Clock.h"

// A wait of k seconds on the seconds field of the clock: a reading below the
// start counts as that reading plus 60, and the wait is never over before the
// first reading after its start.
class CSecondsWait {
  public:
    CSecondsWait(Clock& clock, int seconds)
        : m_clock(clock), m_start(clock.Seconds()), m_k(seconds) {}

    // True once a reading taken after the start reaches start + k.
    bool Over() const { return m_haveReading && Counted(m_last) >= m_start + m_k; }

    void TakeReading() {
        m_last = m_clock.Seconds();
        m_haveReading = true;
    }

  private:
    int Counted(int reading) const { return reading < m_start ? reading + 60 : reading; }

    Clock& m_clock;
    int m_start;
    int m_k;
    int m_last = 0;
    bool m_haveReading = false;
};
