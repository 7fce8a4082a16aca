#pragma once

#include <cstdint>

#include "modem/Clock.h"

// A clock that only moves when told to. Time is kept in milliseconds since
// midnight; the day wraps.
class FakeClock : public Clock {
  public:
    explicit FakeClock(int hour = 12, int minute = 0, int second = 0, int millisecond = 0) {
        Set(hour, minute, second, millisecond);
    }

    void Set(int hour, int minute, int second, int millisecond = 0) {
        m_ms = ((hour * 60 + minute) * 60 + second) * int64_t{1000} + millisecond;
    }
    void Advance(int64_t ms) { m_ms = (m_ms + ms) % kDayMs; }
    int64_t Milliseconds() const { return m_ms; }
    // Milliseconds of fake time that have passed in total (does not wrap).
    int64_t Elapsed() const { return m_elapsed; }

    TimeOfDay Now() override {
        ++m_readings;
        TimeOfDay t;
        const int64_t s = m_ms / 1000;
        t.hour = static_cast<int>(s / 3600);
        t.minute = static_cast<int>(s / 60 % 60);
        t.second = static_cast<int>(s % 60);
        return t;
    }
    int MillisecondsToNextSecond() override { return static_cast<int>(1000 - m_ms % 1000); }
    // Sleeping passes fake time at once.
    void Sleep(int milliseconds) override {
        ++m_sleeps;
        Pass(milliseconds > 0 ? milliseconds : 0);
    }
    int64_t Sleeps() const { return m_sleeps; }

    // How many times the clock was read (a loop that never waits reads it without end).
    int64_t Readings() const { return m_readings; }

    // Moves time forward, counting it as elapsed.
    void Pass(int64_t ms) {
        Advance(ms);
        m_elapsed += ms;
    }

  private:
    static constexpr int64_t kDayMs = int64_t{24} * 3600 * 1000;
    int64_t m_ms = 0;
    int64_t m_elapsed = 0;
    int64_t m_readings = 0;
    int64_t m_sleeps = 0;
};
