#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modem/CallerId.h"
#include "settings/DialStepEvents.h"
#include "settings/LumidoSettings.h"
#include "watch/History.h"
#include "watch/LineEvent.h"

class CPageEngine;
class CEventRunner;

// What the line tells the user beyond its three texts and keeps in its
// history: who called, what the probe found, which page went out, the port
// lost and back. It follows the record's dial steps, and puts the caller's
// number in the page when CallerIdInPage asks for it.
//
// A call's caller-ID report belongs to the cycle that its ring started: the
// first report after the cycle starts, up to its dial step, or else one that
// came at most kCallerBeforeRing before the start. Lines send the report
// between the first and the second ring (some before the first), and the
// ring that starts the cycle may be a later one than the first: the first
// went by while Lumido's own commands ran, or the cycle is started by the
// ring line after the report's text. Reports that come while a cycle's page
// is out and no new one may start (the wait after a page) are shown and
// kept; they go into a page only when the ring of a cycle that starts soon
// after them follows.
//
// Every event it records is also handed to the program of OnEvent, when
// one is set, which runs beside the line (CEventRunner).
class CLineRecorder : public CDialStepEvents {
  public:
    using Notice = std::function<void(const std::string& text)>;

    // Why no page goes out when Number is empty, and what the opening says of it.
    static const char* const kNoPager;
    static const char* const kNoPagerOpening;

    // history: where events go; none keeps no history.
    CLineRecorder(CPageEngine& engine, LumidoSettings settings, std::optional<CHistoryFile> history,
                  Notice notice);
    ~CLineRecorder() override;

    // Reads what a report still being gathered holds (no name came, and no
    // further ring), before the dial step makes its page.
    void SetFlush(std::function<void()> flush) { m_flush = std::move(flush); }

    const LumidoSettings& Settings() const { return m_settings; }

    // Where the events that a desktop announces go, each with its sentence.
    using Events = std::function<void(LineEvent kind, const std::string& text)>;
    void SetEvents(Events events) { m_events = std::move(events); }

    // A ring cadence is 2 s on and 4 s off, 6 s a ring. A report sent in the
    // silence after the first ring comes at most 4 s before the second, one
    // sent before the first ring at most about 6 s before the second: when
    // the first ring goes by unseen and the second starts the cycle, 10 s
    // holds either, with room for a report that is finished only by the
    // line's 2 s of quiet. A report of an earlier call lies further back,
    // and one that comes after the start wins over one from before it.
    static constexpr std::chrono::seconds kCallerBeforeRing{10};
    using Monotonic = std::function<std::chrono::steady_clock::time_point()>;
    // Where the recorder reads the time between a report and a ring (the
    // steady clock unless a test says otherwise).
    void SetMonotonic(Monotonic monotonic) { m_monotonic = std::move(monotonic); }

    // A comm event started a cycle: a ring record, with the caller when one
    // is known by then, and the ring's letter or number when the line gave
    // one (a distinctive ring: "A", "1").
    void CycleStarted(const std::string& ringKind = {});
    // Lumido's own commands ran from `since` until now and took a ring: the
    // call rings now, so a report that came while they ran is as fresh as
    // the ring that the cycle is about to start with, however long they took.
    void RingHeldSince(std::chrono::steady_clock::time_point since);
    std::chrono::steady_clock::time_point Now() const { return m_monotonic(); }
    void Caller(const CallerIdReport& report);
    // The report window of the cycle's first ring is over: when no report
    // came in it, the call is recorded now as an unknown caller's, so that
    // every call has its one `call` event within seconds of its ring.
    void CallerWindowOver();
    // port: "COM1"; device: its path.
    void PortLost(const std::string& detail, const std::string& port = {},
                  const std::string& device = {});
    void PortReopened(const std::string& detail, const std::string& port = {},
                      const std::string& device = {});
    // The monitor begins to close: the OnEvent programs still running get
    // their grace from now on, while the modem is reset.
    void Closing();
    // The commands of the init string that the modem answered with ERROR.
    void InitRefused(const std::vector<std::string>& commands);

    // CDialStepEvents
    void StepDoing(const std::string& what) override {
        if (m_notice)
            m_notice(what);
    }
    std::string PageText(std::string header) override;
    std::string PageHeldBack() override { return m_heldBack; }
    bool ProbesWithoutPager() override { return m_settings.probe; }
    void DialStepDone(int16_t probe, const std::string& dial, bool sent) override;
    void TestDialDone(const std::string& dial) override;
    void DialResult(const Result& result) override;

  private:
    void Event(LineEvent kind, const std::string& text) {
        if (m_events)
            m_events(kind, text);
    }
    void Record(const char* kind, std::vector<std::pair<std::string, std::string>> fields);
    // The page's text and the dial string with its card number and PIN
    // fields shown as [CARD] and [PIN].
    std::vector<std::pair<std::string, std::string>> PageFields(const std::string& dial) const;
    // A card number is set but the dial carried no PIN: said, and marked in
    // the page's fields ("pin" = "missing").
    void SayMissingPin(std::vector<std::pair<std::string, std::string>>& fields);
    // The caller's fields of a call or ring record: the modem's number and
    // name, and the alias from [Names] when it has one.
    std::vector<std::pair<std::string, std::string>> CallerFields(
        const CallerIdReport& report) const;
    // The rule that holds back this caller's page: "NeverPage", "PageOnly",
    // or empty.
    std::string HeldBy(const CallerIdReport* report) const;
    // The cycle's call as an unknown caller's, unless its call is said.
    void SayUnknownCall();

    CPageEngine& m_engine;
    LumidoSettings m_settings;
    std::optional<CHistoryFile> m_history;
    Notice m_notice;
    std::function<void()> m_flush;
    Events m_events;
    bool m_counting = false;
    // The counting cycle's `call` event has gone out.
    bool m_callSaid = false;
    // The rule that holds back the page of the cycle's caller, for the
    // events of its dial step.
    std::string m_cycleHeld;
    std::optional<CallerIdReport> m_cycleCaller;
    // m_cycleCaller came before the cycle started; a report after the start wins.
    bool m_callerBeforeStart = false;
    // The last report that came while no cycle counted down, and when.
    std::optional<CallerIdReport> m_lastCaller;
    std::chrono::steady_clock::time_point m_lastCallerAt;
    Monotonic m_monotonic = [] { return std::chrono::steady_clock::now(); };
    std::string m_historyFault;
    // Why the page of the running dial step is held back by NeverPage or
    // PageOnly; empty when it may go out.
    std::string m_heldBack;
    // Last, so that it ends (and its programs with it) first.
    std::unique_ptr<CEventRunner> m_runner;
};

// The dial string as it may be shown: the calling-card PIN's field replaced
// by "[PIN]" where it stands, so the PIN's digits appear nowhere in it, also
// where they happen to occur in another field or in the page.
std::string ShownDialString(const CPageEngine& engine, const std::string& dial);
// The same for the history, which keeps it for years: the card number too is
// replaced by "[CARD]" where it stands; the page stays as dialled.
std::string KeptDialString(const CPageEngine& engine, const std::string& dial);
