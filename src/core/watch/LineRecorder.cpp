#include "watch/LineRecorder.h"

#include "page/CallerPage.h"
#include "page/Composition.h"
#include "settings/PageEngine.h"
#include "watch/ExchangeLog.h"

namespace {

// The encoded page at the end of a dial string built from the record.
std::string PageKeys(const CPageEngine& engine, const std::string& dial) {
    const std::string fields =
        page::JoinDialString(engine.FieldsForDial(engine.m_szCardPin.View()), {});
    if (dial.compare(0, fields.size(), fields) != 0)
        return {};
    return dial.substr(fields.size());
}

}  // namespace

std::string ShownDialString(const CPageEngine& engine, const std::string& dial) {
    const std::string keys = PageKeys(engine, dial);
    const std::string_view pin = engine.m_szCardPin.Empty() ? "" : CPinMasker::kMask;
    return page::JoinDialString(engine.FieldsForDial(pin), keys);
}

CLineRecorder::CLineRecorder(CPageEngine& engine, LumidoSettings settings,
                             std::optional<CHistoryFile> history, Notice notice)
    : m_engine(engine),
      m_settings(std::move(settings)),
      m_history(std::move(history)),
      m_notice(std::move(notice)) {}

void CLineRecorder::Record(const char* kind,
                           std::vector<std::pair<std::string, std::string>> fields) {
    if (!m_history)
        return;
    std::string error;
    if (m_history->Append({history::Now(), kind, std::move(fields)}, &error)) {
        m_historyFault.clear();
        return;
    }
    // Said once, and again only after it has worked in between.
    if (error != m_historyFault && m_notice)
        m_notice("History not kept: " + error);
    m_historyFault = error;
}

void CLineRecorder::CycleStarted() {
    m_counting = true;
    m_cycleCaller.reset();
}

void CLineRecorder::Caller(const CallerIdReport& report) {
    if (m_notice)
        m_notice("Call from " + report.Describe());
    Record(history::kCall, {{"number", report.number},
                            {"name", report.name},
                            {"date", report.date},
                            {"time", report.time}});
    if (m_counting && !m_cycleCaller)
        m_cycleCaller = report;
}

std::string CLineRecorder::PageText(std::string header) {
    if (m_flush)
        m_flush();
    m_counting = false;
    std::optional<CallerIdReport> caller = std::move(m_cycleCaller);
    m_cycleCaller.reset();
    if (!m_settings.callerIdInPage || !caller)
        return header;
    return page::AddCallerNumber(header, caller->PageDigits());
}

std::vector<std::pair<std::string, std::string>> CLineRecorder::PageFields(
    const std::string& dial) const {
    return {{"text", page::DecodeKeypad(PageKeys(m_engine, dial))},
            {"dial", ShownDialString(m_engine, dial)}};
}

void CLineRecorder::DialStepDone(int16_t probe, const std::string& dial, bool sent) {
    Record(history::kProbe, {{"result", probe == 0 ? "voicemail" : "dialtone"}});
    auto fields = PageFields(dial);
    fields.emplace_back("sent", sent ? "yes" : "no");
    if (sent)
        SayMissingPin(fields);
    Record(history::kPage, std::move(fields));
}

void CLineRecorder::TestDialDone(const std::string& dial) {
    auto fields = PageFields(dial);
    SayMissingPin(fields);
    Record(history::kTestDial, std::move(fields));
}

void CLineRecorder::SayMissingPin(std::vector<std::pair<std::string, std::string>>& fields) {
    if (!m_engine.PinMissing())
        return;
    fields.emplace_back("pin", "missing");
    if (!m_notice)
        return;
    const PinAnswer& loaded = m_engine.LoadedPin();
    std::string why = "none is stored";
    if (loaded.kind == PinAnswer::Kind::kUnavailable)
        why = "the keyring could not be read: " + loaded.reason;
    else if (!loaded.reason.empty())
        why = loaded.reason + ", and no PIN was given";
    m_notice("Dialled without the calling-card PIN (" + why + ")");
}

void CLineRecorder::DialResult(const std::string& code, bool delivered, int attempt, bool retry) {
    if (m_notice) {
        m_notice(
            "Page result: " + (code.empty() ? std::string("no answer before the hang-up") : code) +
            (delivered ? " (delivered)" : " (not delivered)"));
        if (retry)
            m_notice("Dialling the page again: attempt " + std::to_string(attempt + 1) + " of " +
                     std::to_string(m_settings.retries + 1));
    }
    Record(history::kResult, {{"code", code},
                              {"delivered", delivered ? "yes" : "no"},
                              {"attempt", std::to_string(attempt)},
                              {"retry", retry ? "yes" : "no"}});
}

void CLineRecorder::PortLost(const std::string& detail) {
    Record(history::kPortLost, {{"detail", detail}});
}

void CLineRecorder::PortReopened(const std::string& detail) {
    Record(history::kPortReopened, {{"detail", detail}});
}

void CLineRecorder::InitRefused(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        if (m_notice)
            m_notice("The modem answered ERROR to " + command + " (InitString in [Lumido])");
    }
}
