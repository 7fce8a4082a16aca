#pragma once

#include <string>

class CPageEngine;

// Where the cycle shows its three texts (the monitor's status line and its
// two countdown fields).
class CWatchDisplay {
  public:
    virtual ~CWatchDisplay() = default;
    virtual void ShowTexts(const std::string& status, const std::string& tillDial,
                           const std::string& waiting) = 0;
};

// The monitor's two periodic timers, numbers 2 and 3, 1000 ms each. Starting
// a running timer restarts its period.
class CWatchTimers {
  public:
    virtual ~CWatchTimers() = default;
    virtual void StartTimer(int id) = 0;
    virtual void StopTimer(int id) = 0;
};

// The call-watch cycle: from one comm event to one page and back to
// watching. It keeps its state in the engine and drives the modem through the
// engine's comm control; every handler runs to its end before the next event
// may be handled.
class CWatchCycle {
  public:
    static constexpr int kDialTimer = 2;
    static constexpr int kWaitTimer = 3;

    static constexpr const char* kRinging = "Ringing Detected, Waiting to Dial";
    static constexpr const char* kDialed = "Number Dialed !";
    static constexpr const char* kWaitingForCalls = "Waiting for calls";

    CWatchCycle(CPageEngine& engine, CWatchDisplay& display, CWatchTimers& timers);

    CWatchCycle(const CWatchCycle&) = delete;
    CWatchCycle& operator=(const CWatchCycle&) = delete;

    void OnCommEvent();
    // False for a timer that is not the cycle's: nothing was touched, and the
    // caller gives the tick its default handling.
    bool OnTimer(int id);
    void OnTestDial();

    // Transfers the three texts to the display.
    void ShowTexts();

    CPageEngine& Engine() { return m_engine; }

    // How many times a page that was not delivered is dialled again, each
    // after the wait of the attempt before it ([Lumido] Retries; 0: never).
    void SetRetries(int retries) { m_retries = retries; }

    std::string m_strStatus;
    std::string m_strTillDial;
    std::string m_strWaiting;

  private:
    void OnDialTimer();
    void OnWaitTimer();
    // The wait of a dial is over: reports its result and, when the page was
    // not delivered and a retry remains, dials it again. True when it did.
    bool RetryStarted();

    CPageEngine& m_engine;
    CWatchDisplay& m_display;
    CWatchTimers& m_timers;
    int m_retries = 0;
    int m_attempt = 1;
    // The running wait follows a Test Dial, which is never dialled again.
    bool m_testDialWait = false;
};
