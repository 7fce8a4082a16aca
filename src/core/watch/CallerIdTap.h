#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modem/CallerId.h"
#include "modem/CommControl.h"

// A comm control that passes everything through to another one and reads
// the caller-ID report in every text that goes by, whoever reads it: the
// exchanges of a cycle, or ReadPending at a comm event.
//
// While the line is idle nothing reads the port until the next exchange
// (the dial step, minutes later), so ReadPending takes what waits at a comm
// event into a buffer of its own. The comm event still consumes nothing: the
// next Input() returns the buffer first, then what came after, so every
// exchange reads exactly the text it read before.
class CCallerIdTap : public CCommControl {
  public:
    using Sink = std::function<void(const CallerIdReport& report)>;

    CCallerIdTap(CCommControl& inner, Sink sink) : m_inner(inner), m_sink(std::move(sink)) {}

    // Where a message that could not be read is said (a bad checksum, cut
    // short), in words for the user.
    using Faults = std::function<void(const std::string& text)>;
    void SetFaults(Faults faults) { m_faults = std::move(faults); }
    // While held, the reports that the text completes wait, and go to the
    // sink in order when the hold ends: a comm event reads the text before
    // the ring's record is made, the caller after it.
    void HoldReports(bool hold);
    // The latest ring line read since the last call: its letter or number,
    // empty for a plain RING (see CCallerIdReader::TakeRing).
    std::optional<std::string> TakeRing() { return m_reader.TakeRing(); }

    // Reads what waits in the port into the buffer. Nothing inside an exchange.
    void ReadPending();
    // The report being gathered, even without its end (no name and no
    // further ring); sent to the sink.
    void Flush();
    // A report has its number but not its end yet (see CCallerIdReader).
    bool Pending() const { return m_reader.Pending(); }

    void SetCommPort(int32_t port) override { m_inner.SetCommPort(port); }
    int32_t CommPort() const override { return m_inner.CommPort(); }
    void SetPortOpen(bool open) override;
    bool PortOpen() const override { return m_inner.PortOpen(); }
    base::Result<void> OpenResult() const override { return m_inner.OpenResult(); }
    void SetInputLen(int32_t length) override;
    void SetOutput(const std::string& text) override { m_inner.SetOutput(text); }
    int32_t InBufferCount() override;
    std::string Input() override;
    void WaitForInput(int timeoutMs) override;
    void BeginExchange() override;
    void EndExchange() override;
    bool RingLineRoseInExchange() override { return m_inner.RingLineRoseInExchange(); }
    void ExpectLateAnswers(const std::vector<std::string>& commands) override {
        m_inner.ExpectLateAnswers(commands);
    }

  private:
    std::string ReadInner();
    void DropIfClosed();

    CCommControl& m_inner;
    Sink m_sink;
    Faults m_faults;
    CCallerIdReader m_reader;
    bool m_hold = false;
    std::vector<CallerIdReport> m_held;
    std::string m_buffer;
    int32_t m_inputLen = 0;
    int m_depth = 0;
};
