#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Result.h"

// Ends a running step early. Every exchange asks it at its boundaries: before
// a command goes out and between two waits (each at most a second), so a step
// that is told to end sends no further command and waits no longer.
class CStepBreak {
  public:
    virtual ~CStepBreak() = default;
    virtual bool StepEnds() = 0;
};

// The serial communications control as the rest of the system uses it: the
// control's properties as typed operations, and its comm event.
//
// Texts are byte strings: nothing is converted on the way in or out.
class CCommControl {
  public:
    virtual ~CCommControl() = default;

    // CommPort: the port number that the next opening opens.
    virtual void SetCommPort(int32_t port) = 0;
    virtual int32_t CommPort() const = 0;

    // PortOpen: 1 opens the port, 0 closes it.
    virtual void SetPortOpen(bool open) = 0;
    virtual bool PortOpen() const = 0;
    // Why the port is not open, its kind apart from its detail: what the
    // last opening met, or kLost once the open port went away. Success
    // while it is open.
    virtual base::Result<void> OpenResult() const = 0;

    // InputLen: 0 makes a read of Input return every waiting character.
    virtual void SetInputLen(int32_t length) = 0;

    // Output: the text goes out to the modem.
    virtual void SetOutput(const std::string& text) = 0;

    // InBufferCount: not 0 while received characters wait, 0 when none.
    virtual int32_t InBufferCount() = 0;

    // Input: returns and removes the waiting characters; empty when none.
    virtual std::string Input() = 0;

    // Blocks until characters wait or timeoutMs has passed, whichever comes
    // first; returns at once when characters already wait. Never blocks
    // longer than timeoutMs, also on a closed or lost port. Exchanges call it
    // between two clock readings so that they never busy-wait.
    virtual void WaitForInput(int timeoutMs) = 0;

    // A modem exchange is running between these two calls: characters that
    // arrive meanwhile belong to the exchange and raise no comm event.
    virtual void BeginExchange() = 0;
    virtual void EndExchange() = 0;

    // Whether the ring line went up while the last exchange ran (from its
    // begin to its end, outermost); such a ring raised no comm event. Lumido's
    // own commands count it as a ring once they are over. A port without a
    // ring line says no.
    virtual bool RingLineRoseInExchange() { return false; }

    // Lumido's own commands are over, and these of them have had no result
    // yet (oldest first): their results, when they come however late, and
    // their echoes raise no comm event, nor does such a result line that
    // comes before the line has been quiet for a while. Rings still do.
    // A control that reads no text says nothing of it.
    virtual void ExpectLateAnswers(const std::vector<std::string>& commands) { (void)commands; }

    // The one handler of the comm event (the monitor's OnCommEvent). The
    // event is raised from the event loop only, never inside an exchange,
    // and does not consume any character.
    void SetCommEventHandler(std::function<void()> handler) { m_onComm = std::move(handler); }

    // Whom the exchanges over this control ask whether the running step ends
    // early; without one, every step runs to its end.
    void SetStepBreak(CStepBreak* stepBreak) { m_stepBreak = stepBreak; }
    bool StepEnds() { return m_stepBreak && m_stepBreak->StepEnds(); }
    // Why a step that ended early did: a port that is no longer open went
    // away; an open one was closing.
    std::string StepEndReason() const {
        return PortOpen() ? "the monitor was closing" : "the port went away";
    }

  protected:
    void RaiseCommEvent() {
        if (m_onComm)
            m_onComm();
    }

  private:
    std::function<void()> m_onComm;
    CStepBreak* m_stepBreak = nullptr;
};

// Marks one modem exchange for as long as it lives.
class CExchangeScope {
  public:
    explicit CExchangeScope(CCommControl* comm) : m_comm(comm) {
        if (m_comm)
            m_comm->BeginExchange();
    }
    ~CExchangeScope() {
        if (m_comm)
            m_comm->EndExchange();
    }
    CExchangeScope(const CExchangeScope&) = delete;
    CExchangeScope& operator=(const CExchangeScope&) = delete;

  private:
    CCommControl* m_comm;
};
