#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "modem/CommControl.h"

// Modem traffic as lines a person can read: control characters spelt out,
// the PIN never shown.

// Backslash escapes for \r, \n, \t and the backslash itself; \xNN for every
// other byte outside printable ASCII.
std::string EscapeControls(std::string_view text);

// Replaces the PIN wherever it appears in a stream of text that comes in
// pieces: a tail that may be the start of the PIN is held back until the
// next piece shows whether it is.
class CPinMasker {
  public:
    static constexpr const char* kMask = "[PIN]";

    explicit CPinMasker(std::string pin = {}) : m_pin(std::move(pin)) {}
    void SetPin(std::string pin);

    // The part of the stream that can be shown now.
    std::string Feed(std::string_view piece);
    // The held tail, masked: it may be the start of a PIN whose rest never came.
    std::string Flush();
    // One complete text, masked.
    std::string Mask(std::string_view text) const;

  private:
    std::string m_pin;
    std::string m_held;
};

// A comm control that passes everything through to another one and reports
// each exchange as lines: ">> " and the command sent, "<< " and the reply.
class CLoggingComm : public CCommControl {
  public:
    using Sink = std::function<void(const std::string& line)>;

    CLoggingComm(CCommControl& inner, Sink sink) : m_inner(inner), m_sink(std::move(sink)) {}
    void SetPin(const std::string& pin);

    void SetCommPort(int32_t port) override { m_inner.SetCommPort(port); }
    int32_t CommPort() const override { return m_inner.CommPort(); }
    void SetPortOpen(bool open) override { m_inner.SetPortOpen(open); }
    bool PortOpen() const override { return m_inner.PortOpen(); }
    void SetInputLen(int32_t length) override { m_inner.SetInputLen(length); }
    void SetOutput(const std::string& text) override;
    int32_t InBufferCount() override { return m_inner.InBufferCount(); }
    std::string Input() override;
    void WaitForInput(int timeoutMs) override { m_inner.WaitForInput(timeoutMs); }
    void BeginExchange() override;
    void EndExchange() override;

  private:
    void FlushReply();

    CCommControl& m_inner;
    Sink m_sink;
    CPinMasker m_inputMasker;
    CPinMasker m_outputMasker;
    std::string m_reply;
    int m_depth = 0;
};
