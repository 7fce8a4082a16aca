/*
 * Passes modem traffic through unchanged and writes a readable copy of it to a sink, with control
 * characters escaped and the PIN masked. A command arrives whole and is masked in one go; a reply
 * arrives in pieces, which pass through the stream masker and collect until the outermost exchange
 * ends or the next command goes out. Masking comes before escaping, so the PIN is matched against
 * the raw text.
 */
#include "watch/ExchangeLog.h"

#include <algorithm>
#include <cstdio>

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, byte 0xe9 would be negative and print as ffffffe9; as unsigned it
        // gives \xe9, which with its terminator just fills the buffer.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (u < 32 || u >= 127) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", u);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

void CPinMasker::SetPin(std::string pin) {
    m_pin = std::move(pin);
}

std::string CPinMasker::Mask(std::string_view text) const {
    if (m_pin.empty())
        return std::string(text);
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(m_pin, from);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(from, at - from));
        out += kMask;
        from = at + m_pin.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string CPinMasker::Feed(std::string_view piece) {
    m_held.append(piece);
    if (m_pin.empty()) {
        std::string out;
        out.swap(m_held);
        return out;
    }
    std::string masked = Mask(m_held);
    // Hold back the longest tail that the PIN begins with. Masking never
    // leaves such a tail inside "[PIN]", since the PIN holds no '['.
    std::size_t keep = 0;
    // Starts one short of the PIN's length, since whole PINs are already replaced. With PIN 1234
    // and text ending in "DT12", "T12" fails, "12" matches, and two characters wait for the next
    // piece.
    for (std::size_t n = std::min(m_pin.size() - 1, masked.size()); n > 0; --n) {
        if (masked.compare(masked.size() - n, n, m_pin, 0, n) == 0) {
            keep = n;
            break;
        }
    }
    m_held = masked.substr(masked.size() - keep);
    masked.resize(masked.size() - keep);
    return masked;
}

std::string CPinMasker::Flush() {
    if (m_held.empty())
        return {};
    m_held.clear();
    return kMask;
}

void CLoggingComm::SetPin(const std::string& pin) {
    m_inputMasker.SetPin(pin);
    m_outputMasker.SetPin(pin);
}

void CLoggingComm::SetOutput(const std::string& text) {
    // Writes out what is left of the last reply first, so the log keeps the order of the line.
    FlushReply();
    if (m_sink)
        m_sink(">> " + EscapeControls(m_outputMasker.Mask(text)));
    m_inner.SetOutput(text);
}

std::string CLoggingComm::Input() {
    std::string text = m_inner.Input();
    m_reply += m_inputMasker.Feed(text);
    return text;
}

void CLoggingComm::BeginExchange() {
    ++m_depth;
    m_inner.BeginExchange();
}

void CLoggingComm::EndExchange() {
    m_inner.EndExchange();
    // Exchanges may nest; only the outermost end writes the reply. An unmatched end leaves the
    // depth at 0.
    if (m_depth > 0 && --m_depth == 0)
        FlushReply();
}

void CLoggingComm::FlushReply() {
    if (!m_reply.empty() && m_sink)
        m_sink("<< " + EscapeControls(m_reply));
    m_reply.clear();
}
