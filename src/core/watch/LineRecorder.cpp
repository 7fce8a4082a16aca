#include "watch/LineRecorder.h"

#include <ctime>
#include <utility>

#include "page/CallerPage.h"
#include "page/Composition.h"
#include "settings/PageEngine.h"
#include "watch/EventProgram.h"
#include "watch/EventRunner.h"
#include "watch/ExchangeLog.h"

const char* const CLineRecorder::kNoPager = "no pager number";
const char* const CLineRecorder::kNoPagerOpening =
    "no pager number: calls and voice mail are reported, nothing is dialled";

namespace {

// The encoded page at the end of a dial string built from the record.
std::string PageKeys(const CPageEngine& engine, const std::string& dial) {
    // Built with the real PIN, since the prefix has to equal what was dialled character for
    // character.
    const std::string fields =
        page::JoinDialString(engine.FieldsForDial(engine.m_szCardPin.View()), {});
    // A dial that is shorter than the prefix or differs from it gives no keys at all, rather than
    // a cut at the wrong place that could carry PIN digits into the page text.
    if (dial.compare(0, fields.size(), fields) != 0)
        return {};
    return dial.substr(fields.size());
}

}  // namespace

// Rebuilds the string from the fields with the mask in the PIN's place instead of searching the
// dial for the PIN, whose digits could also occur in a phone number or in the page.
std::string ShownDialString(const CPageEngine& engine, const std::string& dial) {
    const std::string keys = PageKeys(engine, dial);
    // Without a PIN the field stays empty, so the mask never suggests one that was not dialled.
    const std::string_view pin = engine.m_szCardPin.Empty() ? "" : CPinMasker::kMask;
    return page::JoinDialString(engine.FieldsForDial(pin), keys);
}

std::string KeptDialString(const CPageEngine& engine, const std::string& dial) {
    const std::string keys = PageKeys(engine, dial);
    const std::string_view pin = engine.m_szCardPin.Empty() ? "" : CPinMasker::kMask;
    page::DialFields fields = engine.FieldsForDial(pin);
    if (!fields.cardNumber.empty())
        fields.cardNumber = history::kCardMask;
    return page::JoinDialString(fields, keys);
}

// A missing or unusable OnEvent leaves m_runner null, and Record() then writes to the history
// alone. The arguments are split once here, so a mistake in them is told at the start and not at
// every event.
CLineRecorder::CLineRecorder(CPageEngine& engine, LumidoSettings settings,
                             std::optional<CHistoryFile> history, Notice notice)
    : m_engine(engine),
      m_settings(std::move(settings)),
      m_history(std::move(history)),
      m_notice(std::move(notice)) {
    if (m_settings.onEvent.empty())
        return;
    base::Result<std::vector<std::string>> split = SplitArguments(m_settings.onEvent);
    if (!split) {
        if (m_notice)
            m_notice("OnEvent in [Lumido] is not used: " + split.Detail());
        return;
    }
    std::vector<std::string> args = std::move(split).Value();
    if (args.empty())
        return;
    // The runner's own thread keeps what went wrong: copies, never this.
    CEventRunner::Failed failed;
    if (m_history) {
        // The lambda owns its copy of the history file object, and is mutable because Append() is
        // not const. Both copies append to the same path, and the file's lock keeps their lines
        // apart.
        failed = [history = *m_history](const std::string& cause, const std::string& event,
                                        const std::string& detail) mutable {
            // The line's own records say when the history fails.
            (void)history.Append({history::Now(),
                                  history::kOnEvent,
                                  {{"cause", cause}, {"event", event}, {"detail", detail}}});
        };
    }
    m_runner = std::make_unique<CEventRunner>(std::move(args),
                                              std::chrono::seconds(m_settings.onEventTimeout),
                                              m_notice, std::move(failed));
}

// Defined here, where CEventRunner is a complete type that the unique_ptr can delete.
CLineRecorder::~CLineRecorder() = default;

// The program is given the event before the history is tried, so a history that is absent or fails
// does not hold it back.
void CLineRecorder::Record(const char* kind,
                           std::vector<std::pair<std::string, std::string>> fields) {
    // Read once, so that the history's stamp and the time handed to the program agree.
    const std::time_t now = std::time(nullptr);
    HistoryEvent event{history::Stamp(now), kind, std::move(fields)};
    if (m_runner)
        m_runner->Post(event.kind, EventEnvironment(event, IsoLocalTime(now)));
    if (!m_history)
        return;
    const base::Result<void> appended = m_history->Append(event);
    if (appended) {
        // Success clears the remembered error, so the same failure is announced again if it
        // returns. A different error is announced at once.
        m_historyFault.clear();
        return;
    }
    const std::string& error = appended.Detail();
    // Said once, and again only after it has worked in between.
    if (error != m_historyFault && m_notice)
        m_notice("History not kept: " + error);
    m_historyFault = error;
}

void CLineRecorder::CycleStarted(const std::string& ringKind) {
    m_counting = true;
    m_cycleCaller.reset();
    m_callerBeforeStart = false;
    if (m_lastCaller && m_monotonic() - m_lastCallerAt <= kCallerBeforeRing) {
        m_cycleCaller = std::move(m_lastCaller);
        m_callerBeforeStart = true;
    }
    m_lastCaller.reset();
    // A report taken from before the start was recorded as the call when it came.
    m_callSaid = m_cycleCaller.has_value();
    std::vector<std::pair<std::string, std::string>> fields;
    if (m_cycleCaller)
        fields = CallerFields(*m_cycleCaller);
    // Only when the line said it, so a plain ring's record reads as before.
    if (!ringKind.empty())
        fields.emplace_back("ring", ringKind);
    Record(history::kRing, std::move(fields));
}

void CLineRecorder::CallerWindowOver() {
    if (!m_counting || m_callSaid)
        return;
    // A report with its number and no end yet is the caller.
    if (m_flush)
        m_flush();
    SayUnknownCall();
}

void CLineRecorder::SayUnknownCall() {
    if (!m_counting || m_callSaid)
        return;
    m_callSaid = true;
    auto fields = CallerFields(CallerIdReport{});
    fields.emplace_back("callerid", "none");
    Record(history::kCall, std::move(fields));
}

// Makes a report that arrived at or after `since` count as fresh, so time spent holding the ring
// does not age it past the limit. It has to come before CycleStarted(), which clears the report.
void CLineRecorder::RingHeldSince(std::chrono::steady_clock::time_point since) {
    if (m_lastCaller && m_lastCallerAt >= since)
        m_lastCallerAt = m_monotonic();
}

void CLineRecorder::Caller(const CallerIdReport& report) {
    const std::string call = "Call from " + report.Describe(m_settings.names.Lookup(report.number));
    if (m_notice)
        m_notice(call);
    // The rules hold a caller back from the desktop too, unless asked not to.
    if (m_settings.announceHeld || HeldBy(&report).empty())
        Event(LineEvent::Call, call);
    auto fields = CallerFields(report);
    fields.insert(fields.begin() + 2, {{"date", report.date}, {"time", report.time}});
    Record(history::kCall, std::move(fields));
    if (m_counting) {
        m_callSaid = true;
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
    // The dial step came before the report window closed (a short countdown).
    SayUnknownCall();
    m_counting = false;
    std::optional<CallerIdReport> caller = std::move(m_cycleCaller);
    m_cycleCaller.reset();
    // Decided here, where the cycle's caller is known at last.
    const CallerKey key{caller ? caller->number : std::string(),
                        caller ? m_settings.names.Lookup(caller->number) : std::string()};
    std::string who = "an unknown caller";
    if (caller && !caller->NumberWithheld() && !caller->number.empty())
        who = caller->number + (key.alias.empty() ? "" : " (" + key.alias + ")");
    else if (caller)
        who = caller->Describe();
    m_heldBack = ::PageHeldBack(m_settings.neverPage, m_settings.pageOnly, key, who);
    m_cycleHeld = HeldBy(caller ? &*caller : nullptr);
    if (!m_settings.callerIdInPage || !caller)
        return header;
    return page::AddCallerNumber(header, caller->PageDigits());
}

std::vector<std::pair<std::string, std::string>> CLineRecorder::PageFields(
    const std::string& dial) const {
    return {{"text", page::DecodeKeypad(PageKeys(m_engine, dial))},
            {"dial", KeptDialString(m_engine, dial)}};
}

void CLineRecorder::DialStepDone(int16_t probe, const std::string& dial, bool sent) {
    // A step that ended early says so, and invents no finding of the probe.
    const std::string& cut = m_engine.m_stepCut;
    const std::string held = std::exchange(m_cycleHeld, {});
    auto withHeld = [&held](std::vector<std::pair<std::string, std::string>> fields) {
        if (!held.empty())
            fields.emplace_back("held", held);
        return fields;
    };
    if (probe != kNotProbed) {
        const char* finding = probe == 0 ? "voicemail" : probe == 1 ? "dialtone" : "unknown";
        std::vector<std::pair<std::string, std::string>> probeFields{{"result", finding}};
        if (probe != 0 && probe != 1)
            probeFields.emplace_back("reason", cut.empty() ? "the step ended early" : cut);
        Record(history::kProbe, std::move(probeFields));
        // Voice mail as an event of its own, whether or not a page goes out.
        Record(history::kVoicemail, withHeld({{"voicemail", probe == 0   ? "waiting"
                                                            : probe == 1 ? "none"
                                                                         : "unknown"}}));
    }
    auto fields = withHeld(PageFields(dial));
    const std::string text = fields.front().second;
    fields.emplace_back("sent", sent ? "yes" : "no");
    if (!sent && !cut.empty())
        fields.emplace_back("reason", cut);
    std::string heldBack = std::exchange(m_heldBack, {});
    if (m_engine.m_szNumber.Empty())
        heldBack = kNoPager;
    if (!sent && cut.empty() && !heldBack.empty())
        fields.emplace_back("notpaged", heldBack);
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
    } else if (!sent && !heldBack.empty() && m_notice) {
        m_notice("Not paged: " + heldBack);
    }
}

std::vector<std::pair<std::string, std::string>> CLineRecorder::CallerFields(
    const CallerIdReport& report) const {
    std::vector<std::pair<std::string, std::string>> fields{{"number", report.number},
                                                            {"name", report.name}};
    // Only where [Names] has one, so a record reads as before without.
    if (const std::string alias = m_settings.names.Lookup(report.number); !alias.empty())
        fields.emplace_back("alias", alias);
    if (std::string held = HeldBy(&report); !held.empty())
        fields.emplace_back("held", std::move(held));
    return fields;
}

std::string CLineRecorder::HeldBy(const CallerIdReport* report) const {
    const CallerKey key{report ? report->number : std::string(),
                        report ? m_settings.names.Lookup(report->number) : std::string()};
    if (m_settings.neverPage.Matches(key))
        return "NeverPage";
    if (!m_settings.pageOnly.Empty() && !m_settings.pageOnly.Matches(key))
        return "PageOnly";
    return {};
}

// Unlike a page, a test dial has no probe record, and its sent field appears only when the dial
// was cut short.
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

// Adds to the caller's fields even when there is no notice to give, so the history shows the
// missing PIN either way.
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
    const std::string what =
        !r.lost.empty() ? r.lost
        : !r.code.empty()
            ? r.code
            : std::string(r.closed ? "no answer before the close" : "no answer before the hang-up");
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
    if (r.closed)
        fields.emplace_back("closed", "yes");
    if (!r.noRetry.empty())
        fields.emplace_back("noretry", r.noRetry);
    Record(history::kResult, std::move(fields));
}

namespace {

// Empty port or device names are left out of the record instead of being written as blank fields.
std::vector<std::pair<std::string, std::string>> PortFields(const std::string& detail,
                                                            const std::string& port,
                                                            const std::string& device) {
    std::vector<std::pair<std::string, std::string>> fields{{"detail", detail}};
    if (!port.empty())
        fields.emplace_back("port", port);
    if (!device.empty())
        fields.emplace_back("device", device);
    return fields;
}

}  // namespace

void CLineRecorder::Closing() {
    if (m_runner)
        m_runner->BeginClose();
}

void CLineRecorder::PortLost(const std::string& detail, const std::string& port,
                             const std::string& device) {
    Record(history::kPortLost, PortFields(detail, port, device));
    Event(LineEvent::PortLost, detail);
}

void CLineRecorder::PortReopened(const std::string& detail, const std::string& port,
                                 const std::string& device) {
    Record(history::kPortReopened, PortFields(detail, port, device));
    Event(LineEvent::PortBack, detail);
}

// Gives notices only: a refused command leaves no history record and does not start the OnEvent
// program.
void CLineRecorder::InitRefused(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        if (m_notice)
            m_notice("The modem answered ERROR to " + command + " (InitString in [Lumido])");
    }
}
