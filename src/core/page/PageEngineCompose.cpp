// The page composition operations of the settings record: they gather the
// record's fields, the clock and the modem's answers and leave the work to
// the plain functions of Composition.h.

#include "modem/Modem.h"
#include "page/Composition.h"
#include "settings/PageEngine.h"

std::string CPageEngine::MakeHeader(int16_t probe) {
    // The time is read before the drain, which can take several seconds and
    // end in the next minute; the page shows when it was made.
    const TimeOfDay now = GetClock().Now();
    CModem(m_pComm, GetClock()).ReadReply(0);
    return page::FormatHeader(now, probe);
}

page::DialFields CPageEngine::FieldsForDial(std::string_view cardPin) const {
    return {
        m_szDialString.View(), m_szAccessDigit.View(), m_szWait0.View(), m_szAccessNumber.View(),
        m_szWait1.View(),      m_szCardNumber.View(),  cardPin,          m_szWait2.View(),
        m_szNumber.View(),     m_szWait3.View()};
}

void CPageEngine::EncodeMessage() {
    m_szMessage = page::EncodeKeypad(m_szMessage.View());
}

std::string CPageEngine::BuildDialString() {
    EncodeMessage();
    return page::JoinDialString(FieldsForDial(m_szCardPin.View()), m_szMessage.View());
}

std::string CPageEngine::DialTextBeforePin() const {
    return page::DialTextBeforePin(FieldsForDial(m_szCardPin.View()));
}

int16_t CPageEngine::EstimateDialSeconds(const std::string& dialString) {
    CModem modem(m_pComm, GetClock());
    // Three separate exchanges, in this order.
    page::DialTimings timings;
    timings.commaSeconds = modem.QueryRegister(8);
    timings.toneMs = modem.QueryRegister(11);
    timings.dialToneSeconds = modem.QueryRegister(6);
    m_lDialSecs = page::EstimateDialSeconds(timings, dialString);
    // The callers count m_lDialSecs down; the result is its 16-bit conversion.
    return static_cast<int16_t>(m_lDialSecs);
}
