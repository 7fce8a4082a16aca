#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modem/CommControl.h"
#include "watch/Escape.h"

// Modem traffic as lines a person can read: control characters spelt out
// (EscapeControls), the PIN never shown.

// Hides the PIN in a stream of text that comes in pieces. The PIN is hidden
// at its place in the dial string, found from the text that the dial string
// has in front of it (so digits that the PIN shares with the card number or
// the number around it do not move the mask), in the dial string sent and in
// the modem's echo of it; any other appearance of the PIN is hidden too.
// A tail that may begin either is held back until the next piece shows
// whether it does.
class CPinMasker {
  public:
    static constexpr const char* kMask = "[PIN]";

    explicit CPinMasker(std::string pin = {}, std::string before = {});
    void SetPin(std::string pin, std::string before = {});

    // The part of the stream that can be shown now.
    std::string Feed(std::string_view piece);
    // The held tail, with every part of it that may be the PIN hidden: the
    // rest of the PIN may never come.
    std::string Flush();
    // One complete text, masked.
    std::string Mask(std::string_view text) const;

  private:
    // Where a match begins, and where the PIN that it hides begins.
    struct Span {
        std::size_t origin;
        std::size_t pin;
    };
    std::vector<Span> Spans(std::string_view text) const;
    void Hide(std::vector<bool>& hidden, std::size_t from) const;
    std::size_t HeldLength(std::string_view text) const;

    std::string m_pin;
    std::string m_before;
    std::string m_held;
    // Characters of the held tail that stay hidden whatever follows.
    std::vector<bool> m_heldHidden;
    // Whether the last character shown was hidden.
    bool m_endedHidden = false;
};

// A comm control that passes everything through to another one and reports
// each exchange as lines: ">> " and the command sent, "<< " and the reply.
class CLoggingComm : public CCommControl {
  public:
    using Sink = std::function<void(const std::string& line)>;

    CLoggingComm(CCommControl& inner, Sink sink) : m_inner(inner), m_sink(std::move(sink)) {}
    // The PIN, and the dial string's text in front of it.
    void SetPin(const std::string& pin, const std::string& before = {});

    void SetCommPort(int32_t port) override { m_inner.SetCommPort(port); }
    int32_t CommPort() const override { return m_inner.CommPort(); }
    void SetPortOpen(bool open) override { m_inner.SetPortOpen(open); }
    bool PortOpen() const override { return m_inner.PortOpen(); }
    base::Result<void> OpenResult() const override { return m_inner.OpenResult(); }
    void SetInputLen(int32_t length) override { m_inner.SetInputLen(length); }
    void SetOutput(const std::string& text) override;
    int32_t InBufferCount() override { return m_inner.InBufferCount(); }
    std::string Input() override;
    void WaitForInput(int timeoutMs) override { m_inner.WaitForInput(timeoutMs); }
    void BeginExchange() override;
    void EndExchange() override;
    bool RingLineRoseInExchange() override { return m_inner.RingLineRoseInExchange(); }
    void ExpectLateAnswers(const std::vector<std::string>& commands) override {
        m_inner.ExpectLateAnswers(commands);
    }

  private:
    void FlushReply();

    CCommControl& m_inner;
    Sink m_sink;
    CPinMasker m_inputMasker;
    CPinMasker m_outputMasker;
    std::string m_reply;
    int m_depth = 0;
};
