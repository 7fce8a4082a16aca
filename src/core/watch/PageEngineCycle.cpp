// The call-watch operations of the settings record: the dial countdown with
// its dial step, and the wait after it.

#include "modem/CommControl.h"
#include "modem/Modem.h"
#include "settings/DialStepEvents.h"
#include "settings/PageEngine.h"

namespace {

// Both counters start at 1 and count toward this limit, so each countdown
// takes 299 ticks.
constexpr int16_t kTickLimit = 300;

}  // namespace

const char* const CPageEngine::kProbing = "Probing the line for a dial tone...";
const char* const CPageEngine::kDialling = "Dialling the page...";

void CPageEngine::SayDoing(const std::string& what) {
    if (m_pEvents && !(m_pComm && m_pComm->StepEnds()))
        m_pEvents->StepDoing(what);
}

int16_t CPageEngine::DialTick() {
    m_nDialTicks = static_cast<int16_t>(m_nDialTicks + 1);
    if (m_nDialTicks < kTickLimit)
        return static_cast<int16_t>(kTickLimit - m_nDialTicks);

    // No pager number: nothing is ever dialled. The probe still runs (it
    // tells voice mail) unless the user wants the line left alone.
    const bool noPager = m_szNumber.Empty();
    if (noPager && m_pEvents && !m_pEvents->ProbesWithoutPager()) {
        std::string page = MakeHeader(1);
        page = m_pEvents->PageText(std::move(page));
        m_szMessage = page;
        m_nDialTicks = 1;
        m_lastDial.clear();
        m_afterDial.clear();
        m_probeCleared.clear();
        m_stepCut.clear();
        // No dial, so no hang-up falls due in the wait.
        m_lDialSecs = -1;
        m_pEvents->DialStepDone(CDialStepEvents::kNotProbed, BuildDialString(), false);
        return 0;
    }

    CModem modem(m_pComm, GetClock());
    SayDoing(kProbing);
    CModem::ProbeOutcome probe = modem.Probe();
    m_probeCleared = std::move(probe.cleared);
    // The page carries the time at which it is made, after the probe.
    std::string page = MakeHeader(probe.result);
    if (m_pEvents)
        page = m_pEvents->PageText(std::move(page));
    m_szMessage = page;
    m_nDialTicks = 1;
    const std::string dial = BuildDialString();
    EstimateDialSeconds(dial);
    modem.ReadReply(0);
    // Call Minder Only holds back the page only while the line has its dial
    // tone, and only when the setting is exactly 1. The caller's rules hold
    // back only the dial: the probe, the estimate and the wait run as for
    // any ring, so the line's timing is the same whoever called.
    const bool held = m_pEvents && !m_pEvents->PageHeldBack().empty();
    const bool send = (m_bCallMinderOnly != 1 || probe.result == 0) && !held && !noPager;
    bool written = false;
    m_lastDial = send ? dial : std::string();
    if (send)
        SayDoing(kDialling);
    m_afterDial = send ? modem.SendCommand(dial, 0, nullptr, &written) : std::string();
    if (written)
        SayKeepingTheLine();
    // A probe cut short found nothing: its "dial tone" is no finding, and
    // the step's end, not Call Minder Only, is why nothing went out.
    const int16_t found = probe.answered || probe.result == 0 ? probe.result : int16_t{-1};
    m_stepCut = !written && (send || found < 0) ? m_pComm->StepEndReason() : std::string();
    if (m_pEvents)
        m_pEvents->DialStepDone(found, dial, send && written);
    return 0;
}

bool CPageEngine::DialStepDue() const {
    return m_nDialTicks + 1 >= kTickLimit;
}

int16_t CPageEngine::WaitTick() {
    m_nWaitTicks = static_cast<int16_t>(m_nWaitTicks + 1);
    if (m_nWaitTicks < kTickLimit)
        return static_cast<int16_t>(kTickLimit - m_nWaitTicks);

    m_nWaitTicks = 1;
    SetActive(0);
    m_afterDial += CModem(m_pComm, GetClock()).ReadReply(0);
    return 0;
}
