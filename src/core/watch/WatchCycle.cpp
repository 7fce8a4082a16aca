#include "watch/WatchCycle.h"

#include <cstdint>
#include <utility>

#include "modem/CommControl.h"
#include "modem/Modem.h"
#include "modem/Replies.h"
#include "settings/DialStepEvents.h"
#include "settings/PageEngine.h"

CWatchCycle::CWatchCycle(CPageEngine& engine, CWatchDisplay& display, CWatchTimers& timers)
    : m_engine(engine), m_display(display), m_timers(timers) {}

void CWatchCycle::ShowTexts() {
    m_display.ShowTexts(m_strStatus, m_strTillDial, m_strWaiting);
}

void CWatchCycle::OnCommEvent() {
    // Busy counting, waiting or opening: the event is not a new call.
    if (m_engine.IsActive())
        return;
    m_strStatus = kRinging;
    ShowTexts();
    m_timers.StartTimer(kDialTimer);
    m_engine.Activate();
}

bool CWatchCycle::OnTimer(int id) {
    switch (id) {
        case kDialTimer:
            OnDialTimer();
            return true;
        case kWaitTimer:
            OnWaitTimer();
            return true;
        default:
            return false;
    }
}

void CWatchCycle::OnDialTimer() {
    // A dial step during a Test Dial's wait takes the line from it: what the
    // Test Dial's dial heard so far is its answer.
    const Dial before = OnLine();
    const bool hangUpDue = m_engine.m_lDialSecs >= 0;
    const int16_t left = m_engine.DialTick();
    m_strTillDial = std::to_string(left);
    if (left == 0) {
        if (!before.dial.empty() && !before.settled) {
            Dial earlier = before;
            earlier.heard += m_engine.m_probeCleared;
            Settle(earlier, hangUpDue ? "the ring's page" : nullptr, true);
        }
        m_strStatus = kDialed;
        m_attempt = 1;
        m_testDialWait = false;
        m_lineLost = false;
        m_settled = false;
        // The wait count goes on where it is: the page may share the wait of
        // a Test Dial made while the countdown ran.
        m_dialFrom = m_engine.m_nWaitTicks;
        m_timers.StopTimer(kDialTimer);
        m_timers.StartTimer(kWaitTimer);
    }
    ShowTexts();
}

void CWatchCycle::OnWaitTimer() {
    HearDial();
    const int16_t left = m_engine.WaitTick();

    // The hang-up countdown runs on every wait tick and may go below 0, so the
    // hang-up goes out once, on the tick where it was 0. It wraps like the
    // 32-bit counter that it is rather than overflow.
    const int32_t old = m_engine.m_lDialSecs;
    m_engine.m_lDialSecs = static_cast<int32_t>(static_cast<uint32_t>(old) - 1u);
    if (old == 0) {
        m_engine.SayDoing("Hanging up");
        m_engine.m_afterDial += CModem(m_engine.m_pComm, m_engine.GetClock()).HangUp();
    }

    m_strWaiting = std::to_string(left);
    if (left == 0 && m_dialFrom > 1 && !m_engine.m_lastDial.empty() && m_engine.m_stepCut.empty() &&
        m_engine.m_lDialSecs >= 0) {
        // The dial on the line went out in the middle of this wait and is not
        // hung up yet: ending the wait now would leave the modem off-hook
        // with its page, and read its answer too early. The wait goes on
        // until that dial has had a whole wait of its own.
        m_engine.m_nWaitTicks = static_cast<int16_t>(301 - m_dialFrom);
        m_strWaiting = std::to_string(m_dialFrom - 1);
        m_dialFrom = 1;
        m_engine.Activate();
    } else if (left == 0 && !RetryStarted()) {
        m_strStatus = kWaitingForCalls;
        m_timers.StopTimer(kWaitTimer);
        m_engine.SetActive(0);
    }
    ShowTexts();
}

CWatchCycle::Dial CWatchCycle::OnLine() const {
    Dial d;
    d.dial = m_engine.m_lastDial;
    d.heard = m_engine.m_afterDial;
    d.cut = m_engine.m_stepCut;
    d.testDial = m_testDialWait;
    d.attempt = m_attempt;
    d.lineLost = m_lineLost;
    d.settled = m_settled;
    return d;
}

void CWatchCycle::HearDial() {
    if (m_settled || m_engine.m_lastDial.empty() || !m_engine.m_stepCut.empty() ||
        !m_engine.m_pComm)
        return;
    // Only what has come: a wait tick never waits for the modem.
    if (m_engine.m_pComm->InBufferCount() != 0)
        m_engine.m_afterDial += CModem(m_engine.m_pComm, m_engine.GetClock()).ReadReply(0);
    if (!replies::FindDialResult(m_engine.m_afterDial))
        return;
    Settle(OnLine(), nullptr, true);
    m_settled = true;
}

bool CWatchCycle::Settle(const Dial& dial, const char* takenBy, bool later) {
    CDialStepEvents::Result r;
    r.attempt = dial.attempt;
    r.testDial = dial.testDial;
    bool retryable = true;
    const std::optional<replies::DialResult> found = replies::FindDialResult(dial.heard);
    if (!dial.cut.empty()) {
        r.lost = "not sent: " + dial.cut;
    } else if (found) {
        // The modem's own word comes first: it was said before anything cut in.
        r.code = found->code;
        r.delivered = found->delivered;
        retryable = found->retryable;
    } else if (dial.lineLost) {
        r.lost = "the port went away before its hang-up";
    } else if (takenBy) {
        r.lost = std::string("cut off by ") + takenBy;
    } else {
        // No answer before the hang-up is the normal end of a tone page.
        r.delivered = true;
    }
    r.closed = m_closing;
    if (!r.delivered && !dial.testDial) {
        r.retry = retryable && dial.attempt <= m_retries && !m_closing;
        r.later = r.retry && later;
        if (!retryable)
            r.noRetry = "the modem refuses that number at every try";
        else if (m_closing)
            r.noRetry = "the monitor closed";
        else if (!r.retry && m_retries > 0)
            r.noRetry = "its " + std::to_string(m_retries + 1) + " attempts are used up";
        else if (!r.retry && !r.lost.empty())
            r.noRetry = "Retries=0";
    }
    if (r.later) {
        m_laterDial = dial.dial;
        m_laterAttempt = dial.attempt + 1;
    }
    if (m_engine.m_pEvents)
        m_engine.m_pEvents->DialResult(r);
    return r.retry && !r.later;
}

bool CWatchCycle::RetryStarted() {
    std::string dial;
    int attempt = 0;
    if (!m_engine.m_lastDial.empty()) {
        if (!m_settled && Settle(OnLine(), nullptr, false)) {
            dial = m_engine.m_lastDial;
            attempt = m_attempt + 1;
        }
        m_engine.m_lastDial.clear();
    }
    if (dial.empty() && !m_laterDial.empty()) {
        dial = std::move(m_laterDial);
        attempt = m_laterAttempt;
    }
    m_laterDial.clear();
    if (dial.empty())
        return false;
    StartRetry(dial, attempt);
    return true;
}

void CWatchCycle::StartRetry(const std::string& dial, int attempt) {
    // The same dial string, with the header of the first attempt: no probe,
    // only the estimate of its own hang-up and its own wait. The status line
    // stays "Number Dialed !".
    m_attempt = attempt;
    m_testDialWait = false;
    m_lineLost = false;
    m_settled = false;
    m_dialFrom = 1;
    m_engine.Activate();
    m_engine.EstimateDialSeconds(dial);
    m_engine.m_lastDial = dial;
    bool written = false;
    m_engine.m_afterDial =
        CModem(m_engine.m_pComm, m_engine.GetClock()).SendCommand(dial, 0, nullptr, &written);
    if (written)
        m_engine.SayKeepingTheLine();
    m_engine.m_stepCut = written ? std::string() : m_engine.m_pComm->StepEndReason();
    if (!written && m_engine.m_pComm->PortOpen()) {
        // Cut by a close request: no wait end will come to tell it, and the
        // result before said that it was dialled again.
        CDialStepEvents::Result r;
        r.lost = "not sent: " + m_engine.m_stepCut;
        r.attempt = attempt;
        if (m_engine.m_pEvents)
            m_engine.m_pEvents->DialResult(r);
        m_engine.m_lastDial.clear();
    }
    m_strStatus = kDialed;
    m_timers.StartTimer(kWaitTimer);
}

void CWatchCycle::OnTestDial() {
    if (m_engine.m_szNumber.Empty()) {
        // No pager number: there is nothing to dial, and the line is left
        // to whatever runs on it.
        const std::string running = std::exchange(m_engine.m_stepCut, "no pager number");
        m_engine.m_szMessage = m_engine.m_szTestMessage;
        if (m_engine.m_pEvents)
            m_engine.m_pEvents->TestDialDone(m_engine.BuildDialString());
        m_engine.m_stepCut = running;
        return;
    }
    CModem modem(m_engine.m_pComm, m_engine.GetClock());
    // A dial still waiting for its result gives the line to the Test Dial:
    // whether it was still under way is judged before the new estimate.
    const Dial before = OnLine();
    const bool hangUpDue = m_engine.m_lDialSecs >= 0;
    // Test Dial pages whatever the line says: the probe only takes the line's
    // time, its result is not used.
    m_engine.SayDoing(CPageEngine::kProbing);
    const CModem::ProbeOutcome probe = modem.Probe();
    if (!before.dial.empty() && !before.settled) {
        Dial earlier = before;
        earlier.heard += probe.cleared;
        Settle(earlier, hangUpDue ? "a Test Dial" : nullptr, true);
    }
    m_engine.Activate();
    // The page is the configured Message, never what the last dial left in
    // the page field (an encoded header that would be encoded again).
    m_engine.m_szMessage = m_engine.m_szTestMessage;
    const std::string dial = m_engine.BuildDialString();
    m_engine.EstimateDialSeconds(dial);
    m_engine.m_lastDial = dial;
    bool written = false;
    m_engine.SayDoing(CPageEngine::kDialling);
    m_engine.m_afterDial = modem.SendCommand(dial, 0, nullptr, &written);
    if (written)
        m_engine.SayKeepingTheLine();
    m_engine.m_stepCut = written ? std::string() : m_engine.m_pComm->StepEndReason();
    m_attempt = 1;
    m_testDialWait = true;
    m_lineLost = false;
    m_settled = false;
    m_dialFrom = m_engine.m_nWaitTicks;
    if (m_engine.m_pEvents)
        m_engine.m_pEvents->TestDialDone(dial);
    m_timers.StartTimer(kWaitTimer);
}

void CWatchCycle::OnClose() {
    m_closing = true;
    // A dial that never went out has said so already, with its reason, and
    // one whose answer came has had its result.
    if (!m_engine.m_lastDial.empty() && m_engine.m_stepCut.empty() && !m_settled) {
        Dial dial = OnLine();
        CCommControl* comm = m_engine.m_pComm;
        if (comm && comm->PortOpen()) {
            // Only what has come already: nothing is waited for, nothing sent.
            CExchangeScope exchange(comm);
            if (comm->InBufferCount() != 0)
                dial.heard += comm->Input();
        }
        Settle(dial, m_engine.m_lDialSecs >= 0 ? "the close" : nullptr, false);
        m_engine.m_lastDial.clear();
    }
    if (!m_laterDial.empty()) {
        CDialStepEvents::Result r;
        r.lost = "not sent: the monitor was closing";
        r.attempt = m_laterAttempt;
        r.closed = true;
        r.noRetry = "the monitor closed";
        if (m_engine.m_pEvents)
            m_engine.m_pEvents->DialResult(r);
        m_laterDial.clear();
    }
}

void CWatchCycle::OnPortLost() {
    if (!m_engine.m_lastDial.empty() && m_engine.m_stepCut.empty() && m_engine.m_lDialSecs >= 0)
        m_lineLost = true;
}
