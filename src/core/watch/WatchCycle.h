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
    // The port went away: a dial still on the line before its hang-up did
    // not run its course.
    void OnPortLost();
    // The monitor closes (its close request or Exit), before the reset: the
    // dial on the line gets its result now, from what the modem has said
    // (what waits unread on the port included), since no wait end will come
    // to give it one. A dial still before its hang-up is cut off by the
    // close; none is dialled again, and a retry still to come is not sent.
    // A dial that never went out gets no result: its record says why.
    void OnClose();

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
    // A dial that went out, or should have, and waits for its result.
    struct Dial {
        std::string dial;   // empty: none
        std::string heard;  // what the modem said after it
        std::string cut;    // why it did not go out
        bool testDial = false;
        int attempt = 1;
        bool lineLost = false;  // the port went away before its hang-up
        bool settled = false;   // its result is said already
    };

    void OnDialTimer();
    void OnWaitTimer();
    // The dial now on the line, from the record.
    Dial OnLine() const;
    // What came of a dial: `takenBy`, when a later dial took the line from
    // it while its hang-up was still due, cut it off. Decides its retry and
    // reports it; with `later`, a retry starts at the end of the running wait.
    // True when a retry of it starts now.
    bool Settle(const Dial& dial, const char* takenBy, bool later);
    // The wait of the dial on the line is over: reports its result and dials
    // the page again when it was not delivered and a retry remains (now or
    // deferred by a Test Dial). True when it did.
    bool RetryStarted();
    void StartRetry(const std::string& dial, int attempt);
    // What the modem said to the dial on the line so far: when it holds the
    // dial's result, the result is said now, not at the end of the wait (a
    // retry still starts at the end of it, and the hang-up stays due).
    void HearDial();

    CPageEngine& m_engine;
    CWatchDisplay& m_display;
    CWatchTimers& m_timers;
    int m_retries = 0;
    // The monitor is closing: results settled now are never retried.
    bool m_closing = false;
    // The dial on the line: its attempt, whether it is a Test Dial (never
    // dialled again), whether the port went away under it, and the wait count
    // when it went out (above 1: in the middle of a wait that it shares).
    int m_attempt = 1;
    bool m_testDialWait = false;
    bool m_lineLost = false;
    bool m_settled = false;
    int16_t m_dialFrom = 1;
    // A page whose retry waits for the end of the running wait, after a
    // Test Dial took the line from it: its dial string and next attempt.
    std::string m_laterDial;
    int m_laterAttempt = 0;
};
