#include "watch/WatchCycle.h"

#include <cstdint>

#include "modem/Modem.h"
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
        CModem(m_engine.m_pComm, m_engine.GetClock()).HangUp();

    m_strWaiting = std::to_string(left);
    if (left == 0) {
        m_strStatus = kWaitingForCalls;
        m_timers.StopTimer(kWaitTimer);
        m_engine.SetActive(0);
    }
    ShowTexts();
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
    modem.SendCommand(dial, 0);
    if (m_engine.m_pEvents)
        m_engine.m_pEvents->TestDialDone(dial);
    m_timers.StartTimer(kWaitTimer);
}
