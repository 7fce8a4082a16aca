#pragma once

// The local clock. Every modem time limit is counted on the seconds field of
// the local time of day; the page header shows its hour and minute.
struct TimeOfDay {
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59 (60 on a leap second is reported as 59)
};

class Clock {
  public:
    virtual ~Clock() = default;

    // The local time of day now.
    virtual TimeOfDay Now() = 0;

    // Milliseconds until the seconds field of Now() next changes (1..1000).
    // Waiting loops sleep at most this long between two clock readings.
    virtual int MillisecondsToNextSecond() = 0;

    // Sleeps for this long without looking at the port (a wait that must not
    // end when characters arrive). The system clock really sleeps.
    virtual void Sleep(int milliseconds);

    int Seconds() { return Now().second; }
};

// The system's local clock (follows changes of the wall clock and of the time zone).
Clock& SystemClock();
