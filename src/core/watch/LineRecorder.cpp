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
    m_callerBeforeStart = false;
    if (m_lastCaller && m_monotonic() - m_lastCallerAt <= kCallerBeforeRing) {
        m_cycleCaller = std::move(m_lastCaller);
        m_callerBeforeStart = true;
    }
    m_lastCaller.reset();
    std::vector<std::pair<std::string, std::string>> fields;
    if (m_cycleCaller)
        fields = {{"number", m_cycleCaller->number}, {"name", m_cycleCaller->name}};
    Record(history::kRing, std::move(fields));
}

void CLineRecorder::RingHeldSince(std::chrono::steady_clock::time_point since) {
    if (m_lastCaller && m_lastCallerAt >= since)
        m_lastCallerAt = m_monotonic();
}

void CLineRecorder::Caller(const CallerIdReport& report) {
    const std::string call = "Call from " + report.Describe();
    if (m_notice)
        m_notice(call);
    Event(LineEvent::Call, call);
    Record(history::kCall, {{"number", report.number},
                            {"name", report.name},
                            {"date", report.date},
                            {"time", report.time}});
    if (m_counting) {
        if (!m_cycleCaller || m_callerBeforeStart) {
            m_cycleCaller = report;
            m_callerBeforeStart = false;
        }
        return;
    }
    m_lastCaller = report;
    m_lastCallerAt = m_monotonic();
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
    // A step that ended early says so, and invents no finding of the probe.
    const std::string& cut = m_engine.m_stepCut;
    std::vector<std::pair<std::string, std::string>> probeFields{{"result", probe == 0 ? "voicemail"
                                                                            : probe == 1
                                                                                ? "dialtone"
                                                                                : "unknown"}};
    if (probe != 0 && probe != 1)
        probeFields.emplace_back("reason", cut.empty() ? "the step ended early" : cut);
    Record(history::kProbe, std::move(probeFields));
    auto fields = PageFields(dial);
    const std::string text = fields.front().second;
    fields.emplace_back("sent", sent ? "yes" : "no");
    if (!sent && !cut.empty())
        fields.emplace_back("reason", cut);
    if (sent)
        SayMissingPin(fields);
    Record(history::kPage, std::move(fields));
    if (sent)
        Event(LineEvent::PageSent, "Page sent: " + text);
    if (!sent && !cut.empty()) {
        const std::string notSent = "Page not sent: " + cut;
        if (m_notice)
            m_notice(notSent);
        Event(LineEvent::PageFailed, notSent);
    }
}

void CLineRecorder::TestDialDone(const std::string& dial) {
    auto fields = PageFields(dial);
    const std::string text = fields.front().second;
    const std::string& cut = m_engine.m_stepCut;
    if (!cut.empty()) {
        fields.emplace_back("sent", "no");
        fields.emplace_back("reason", cut);
    } else {
        SayMissingPin(fields);
    }
    Record(history::kTestDial, std::move(fields));
    if (cut.empty()) {
        Event(LineEvent::PageSent, "Test Dial sent: " + text);
        return;
    }
    const std::string notSent = "Test Dial not sent: " + cut;
    if (m_notice)
        m_notice(notSent);
    Event(LineEvent::PageFailed, notSent);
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

void CLineRecorder::DialResult(const Result& r) {
    const std::string what = !r.lost.empty()  ? r.lost
                             : r.code.empty() ? std::string("no answer before the hang-up")
                                              : r.code;
    const std::string result = std::string(r.testDial ? "Test Dial result: " : "Page result: ") +
                               what + (r.delivered ? " (delivered)" : " (not delivered)");
    if (!r.delivered)
        Event(LineEvent::PageFailed, result);
    if (m_notice) {
        m_notice(result);
        const std::string attempts = "attempt " + std::to_string(r.attempt + 1) + " of " +
                                     std::to_string(m_settings.retries + 1);
        if (r.retry && r.later)
            m_notice("The page is dialled again at the end of the wait: " + attempts);
        else if (r.retry)
            m_notice("Dialling the page again: " + attempts);
        else if (!r.noRetry.empty())
            m_notice("The page is not dialled again: " + r.noRetry);
    }
    std::vector<std::pair<std::string, std::string>> fields{
        {"code", r.code},
        {"delivered", r.delivered ? "yes" : "no"},
        {"attempt", std::to_string(r.attempt)},
        {"retry", r.retry ? "yes" : "no"}};
    // Only where there is something to say, so a plain result reads as before.
    if (!r.lost.empty())
        fields.emplace_back("lost", r.lost);
    if (r.testDial)
        fields.emplace_back("test", "yes");
    if (r.later)
        fields.emplace_back("later", "yes");
    if (!r.noRetry.empty())
        fields.emplace_back("noretry", r.noRetry);
    Record(history::kResult, std::move(fields));
}

void CLineRecorder::PortLost(const std::string& detail) {
    Record(history::kPortLost, {{"detail", detail}});
    Event(LineEvent::PortLost, detail);
}

void CLineRecorder::PortReopened(const std::string& detail) {
    Record(history::kPortReopened, {{"detail", detail}});
    Event(LineEvent::PortBack, detail);
}

void CLineRecorder::InitRefused(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        if (m_notice)
            m_notice("The modem answered ERROR to " + command + " (InitString in [Lumido])");
    }
}
