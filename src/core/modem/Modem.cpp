#include "modem/Modem.h"

#include <algorithm>

#include "modem/Replies.h"
#include "modem/SecondsWait.h"

namespace {

// A drain that never sees a count of 0 (a port that keeps talking) would
// otherwise never end; it stops after this many seconds or characters.
constexpr int kDrainSeconds = 10;
constexpr std::size_t kDrainBytes = 64 * 1024;

}  // namespace

std::string CModem::ReadReply(int16_t minimum) {
    CExchangeScope exchange(m_pComm);
    std::string text;

    // Wait up to 4 seconds for the first character.
    {
        CSecondsWait wait(m_clock, 4);
        for (;;) {
            if (m_pComm->InBufferCount() != 0)
                break;
            if (wait.Over() || m_pComm->StepEnds())
                break;
            m_pComm->WaitForInput(m_clock.MillisecondsToNextSecond());
            wait.TakeReading();
        }
    }

    text += m_pComm->Input();

    if (minimum <= 0) {
        CSecondsWait bound(m_clock, kDrainSeconds);
        while (m_pComm->InBufferCount() != 0 && !m_pComm->StepEnds()) {
            text += m_pComm->Input();
            bound.TakeReading();
            if (bound.Over() || text.size() >= kDrainBytes)
                break;
        }
        return text;
    }

    // Length mode: the 4-second window starts after the first read, and one
    // more read always follows the last clock reading.
    CSecondsWait wait(m_clock, 4);
    for (;;) {
        if (text.size() >= static_cast<std::size_t>(minimum))
            break;
        if (wait.Over() || m_pComm->StepEnds())
            break;
        m_pComm->WaitForInput(m_clock.MillisecondsToNextSecond());
        wait.TakeReading();
        text += m_pComm->Input();
    }
    return text;
}

std::string CModem::SendCommand(const std::string& command, int16_t delay, std::string* cleared,
                                bool* written) {
    CExchangeScope exchange(m_pComm);
    std::string pending = ReadReply(0);
    if (cleared)
        *cleared = std::move(pending);
    if (written)
        *written = false;
    // The boundary of the step: once it is told to end, nothing more goes out.
    if (m_pComm->StepEnds())
        return {};
    m_pComm->SetOutput(command + '\r');
    if (written)
        *written = true;
    if (delay != 0) {
        WaitSeconds(delay);
        return ReadReply(0);
    }
    return ReadReply(12);
}

CModem::ProbeOutcome CModem::Probe() {
    CExchangeScope exchange(m_pComm);
    ProbeOutcome outcome;
    bool written = false;
    const std::string reply = SendCommand("ATX4DT", 15, &outcome.cleared, &written);
    // Asked at once, before the hang-up below: a step that ends now cut the
    // wait or the read short.
    outcome.answered = written && !m_pComm->StepEnds();
    // A dial with no number on a line that has its dial tone may leave the
    // modem off-hook, calling out for nobody and giving no result; it then
    // refuses the page's dial. The line is put back before anything else is
    // sent. The result is still decided by the probe's reply alone.
    SendCommand("ATH0", 0);
    outcome.result = replies::SaysNoDialTone(reply) ? 0 : 1;
    return outcome;
}

void CModem::ResetModem() {
    CExchangeScope exchange(m_pComm);
    SendCommand("ATZ", 0);
}

std::string CModem::HangUp() {
    CExchangeScope exchange(m_pComm);
    std::string cleared;
    SendCommand("ATH0", 0, &cleared);
    return cleared;
}

int16_t CModem::QueryRegister(int16_t number) {
    CExchangeScope exchange(m_pComm);
    const std::string command = "ATS" + std::to_string(number) + "?";
    ReadReply(0);
    const std::string reply = SendCommand(command, 0);
    return replies::RegisterValue(reply, command);
}

void CModem::WaitSeconds(int16_t seconds) {
    CExchangeScope exchange(m_pComm);
    // The seconds clock cannot measure 60 seconds or more: such a wait would
    // never end, so it is cut to the longest one that can.
    CSecondsWait wait(m_clock, std::min<int>(seconds, 59));
    while (!wait.Over() && !m_pComm->StepEnds()) {
        // Characters may already be waiting (the echo of the command), so
        // this sleeps on the clock rather than waiting on the port.
        m_clock.Sleep(m_clock.MillisecondsToNextSecond());
        wait.TakeReading();
    }
}
