#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modem/CallerId.h"
#include "settings/DialStepEvents.h"
#include "settings/LumidoSettings.h"
#include "watch/History.h"

class CPageEngine;

// What the line tells the user beyond its three texts and keeps in its
// history: who called, what the probe found, which page went out, the port
// lost and back. It follows the record's dial steps, and puts the caller's
// number in the page when CallerIdInPage asks for it.
//
// A call's caller-ID report belongs to the cycle that its first ring
// started: the first report after the cycle starts, up to its dial step.
// Reports that come while no cycle counts down (a call during the wait after
// a page) are shown and kept, but go into no page.
class CLineRecorder : public CDialStepEvents {
  public:
    using Notice = std::function<void(const std::string& text)>;

    // history: where events go; none keeps no history.
    CLineRecorder(CPageEngine& engine, LumidoSettings settings, std::optional<CHistoryFile> history,
                  Notice notice);

    // Reads what a report still being gathered holds (no name came, and no
    // further ring), before the dial step makes its page.
    void SetFlush(std::function<void()> flush) { m_flush = std::move(flush); }

    const LumidoSettings& Settings() const { return m_settings; }

    // A comm event started a cycle.
    void CycleStarted();
    void Caller(const CallerIdReport& report);
    void PortLost(const std::string& detail);
    void PortReopened(const std::string& detail);
    // The commands of the init string that the modem answered with ERROR.
    void InitRefused(const std::vector<std::string>& commands);

    // CDialStepEvents
    std::string PageText(std::string header) override;
    void DialStepDone(int16_t probe, const std::string& dial, bool sent) override;
    void TestDialDone(const std::string& dial) override;
    void DialResult(const std::string& code, bool delivered, int attempt, bool retry) override;

  private:
    void Record(const char* kind, std::vector<std::pair<std::string, std::string>> fields);
    // The page's text and the dial string with its PIN field shown as [PIN].
    std::vector<std::pair<std::string, std::string>> PageFields(const std::string& dial) const;
    // A card number is set but the dial carried no PIN: said, and marked in
    // the page's fields ("pin" = "missing").
    void SayMissingPin(std::vector<std::pair<std::string, std::string>>& fields);

    CPageEngine& m_engine;
    LumidoSettings m_settings;
    std::optional<CHistoryFile> m_history;
    Notice m_notice;
    std::function<void()> m_flush;
    bool m_counting = false;
    std::optional<CallerIdReport> m_cycleCaller;
    std::string m_historyFault;
};

// The dial string as it may be shown: the calling-card PIN's field replaced
// by "[PIN]" where it stands, so the PIN's digits appear nowhere in it, also
// where they happen to occur in another field or in the page.
std::string ShownDialString(const CPageEngine& engine, const std::string& dial);
