#include "watch/CallerIdTap.h"

#include <algorithm>
#include <utility>

namespace {

// As much as the port itself keeps between exchanges. A caller-ID report is
// a few lines; what is held beyond that is noise that the next exchange
// would only clear away. Once this much is held nothing more is taken, so a
// port that never stops talking meets the port's own bound (which drops the
// overflow and says so) rather than a silent one here.
constexpr std::size_t kBufferLimit = 4096;

}  // namespace

std::string CCallerIdTap::ReadInner() {
    std::string text = m_inner.Input();
    if (!text.empty()) {
        for (CallerIdReport& report : m_reader.Feed(text)) {
            if (m_hold)
                m_held.push_back(std::move(report));
            else if (m_sink)
                m_sink(report);
        }
        for (const std::string& fault : m_reader.TakeFaults()) {
            if (m_faults)
                m_faults(fault);
        }
    }
    return text;
}

void CCallerIdTap::HoldReports(bool hold) {
    m_hold = hold;
    if (hold)
        return;
    std::vector<CallerIdReport> held = std::exchange(m_held, {});
    for (const CallerIdReport& report : held) {
        if (m_sink)
            m_sink(report);
    }
}

void CCallerIdTap::ReadPending() {
    if (m_depth > 0 || !m_inner.PortOpen() || m_buffer.size() >= kBufferLimit)
        return;
    // One read of what waits now: a port that keeps talking would keep a
    // loop here, and the line's thread with it, busy for as long as it talks.
    if (m_inner.InBufferCount() == 0)
        return;
    m_buffer += ReadInner();
    if (m_buffer.size() > kBufferLimit)
        m_buffer.erase(0, m_buffer.size() - kBufferLimit);
}

void CCallerIdTap::Flush() {
    if (std::optional<CallerIdReport> report = m_reader.Flush(); report && m_sink)
        m_sink(*report);
}

void CCallerIdTap::SetPortOpen(bool open) {
    m_inner.SetPortOpen(open);
    DropIfClosed();
}

void CCallerIdTap::SetInputLen(int32_t length) {
    m_inputLen = length;
    m_inner.SetInputLen(length);
}

void CCallerIdTap::DropIfClosed() {
    // A port that closed or went away takes its text with it.
    if (!m_buffer.empty() && !m_inner.PortOpen())
        m_buffer.clear();
}

int32_t CCallerIdTap::InBufferCount() {
    DropIfClosed();
    const int32_t inner = m_inner.InBufferCount();
    const auto held = static_cast<int64_t>(m_buffer.size());
    return static_cast<int32_t>(std::min<int64_t>(held + inner, INT32_MAX));
}

std::string CCallerIdTap::Input() {
    DropIfClosed();
    if (m_buffer.empty())
        return ReadInner();
    std::string text;
    if (m_inputLen > 0 && m_buffer.size() > static_cast<std::size_t>(m_inputLen)) {
        text = m_buffer.substr(0, static_cast<std::size_t>(m_inputLen));
        m_buffer.erase(0, text.size());
        return text;
    }
    text.swap(m_buffer);
    if (m_inputLen <= 0)
        text += ReadInner();
    return text;
}

void CCallerIdTap::WaitForInput(int timeoutMs) {
    DropIfClosed();
    if (!m_buffer.empty())
        return;
    m_inner.WaitForInput(timeoutMs);
}

void CCallerIdTap::BeginExchange() {
    ++m_depth;
    m_inner.BeginExchange();
}

void CCallerIdTap::EndExchange() {
    m_inner.EndExchange();
    if (m_depth > 0)
        --m_depth;
}
