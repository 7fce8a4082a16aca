#include "watch/WatchCycle.h"

#include <cstdint>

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
    const int16_t left = m_engine.DialTick();
    m_strTillDial = std::to_string(left);
    if (left == 0) {
        m_strStatus = kDialed;
        m_attempt = 1;
        m_testDialWait = false;
        m_timers.StopTimer(kDialTimer);
        m_timers.StartTimer(kWaitTimer);
    }
    ShowTexts();
}

void CWatchCycle::OnWaitTimer() {
    const int16_t left = m_engine.WaitTick();

    // The hang-up countdown runs on every wait tick and may go below 0, so the
    // hang-up goes out once, on the tick where it was 0. It wraps like the
    // 32-bit counter that it is rather than overflow.
    const int32_t old = m_engine.m_lDialSecs;
    m_engine.m_lDialSecs = static_cast<int32_t>(static_cast<uint32_t>(old) - 1u);
    if (old == 0)
        m_engine.m_afterDial += CModem(m_engine.m_pComm, m_engine.GetClock()).HangUp();

    m_strWaiting = std::to_string(left);
    if (left == 0 && !RetryStarted()) {
        m_strStatus = kWaitingForCalls;
        m_timers.StopTimer(kWaitTimer);
        m_engine.SetActive(0);
    }
    ShowTexts();
}

bool CWatchCycle::RetryStarted() {
    if (m_engine.m_lastDial.empty())
        return false;
    const std::string dial = std::move(m_engine.m_lastDial);
    m_engine.m_lastDial.clear();
    // No answer before the hang-up is the normal end of a tone page.
    const std::optional<replies::DialResult> result = replies::FindDialResult(m_engine.m_afterDial);
    const bool delivered = !result || result->delivered;
    const bool retry = !delivered && !m_testDialWait && m_attempt <= m_retries;
    if (m_engine.m_pEvents)
        m_engine.m_pEvents->DialResult(result ? result->code : "", delivered, m_attempt, retry);
    if (!retry)
        return false;
    // The same dial string, with the header of the first attempt: no probe,
    // only the estimate of its own hang-up and its own wait. The status line
    // stays "Number Dialed !".
    ++m_attempt;
    m_engine.Activate();
    m_engine.EstimateDialSeconds(dial);
    m_engine.m_lastDial = dial;
    m_engine.m_afterDial = CModem(m_engine.m_pComm, m_engine.GetClock()).SendCommand(dial, 0);
    m_strStatus = kDialed;
    m_timers.StartTimer(kWaitTimer);
    return true;
}

void CWatchCycle::OnTestDial() {
    CModem modem(m_engine.m_pComm, m_engine.GetClock());
    // Test Dial pages whatever the line says: the probe only takes the line's
    // time, its result is not used.
    modem.ProbeDialTone();
    m_engine.Activate();
    // The page is the configured Message, never what the last dial left in
    // the page field (an encoded header that would be encoded again).
    m_engine.m_szMessage = m_engine.m_szTestMessage;
    const std::string dial = m_engine.BuildDialString();
    m_engine.EstimateDialSeconds(dial);
    m_engine.m_lastDial = dial;
    m_engine.m_afterDial = modem.SendCommand(dial, 0);
    m_attempt = 1;
    m_testDialWait = true;
    if (m_engine.m_pEvents)
        m_engine.m_pEvents->TestDialDone(dial);
    m_timers.StartTimer(kWaitTimer);
}
