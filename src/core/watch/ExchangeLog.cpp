#include "watch/ExchangeLog.h"

#include <algorithm>

CPinMasker::CPinMasker(std::string pin, std::string before) {
    SetPin(std::move(pin), std::move(before));
}

void CPinMasker::SetPin(std::string pin, std::string before) {
    m_pin = std::move(pin);
    m_before = m_pin.empty() ? std::string() : std::move(before);
}

std::vector<CPinMasker::Span> CPinMasker::Spans(std::string_view text) const {
    std::vector<Span> spans;
    if (m_pin.empty())
        return spans;
    // The dial string and its echo: the PIN is where the text before it ends.
    const std::string anchor = m_before + m_pin;
    std::vector<bool> placed(text.size(), false);
    for (std::size_t at = text.find(anchor); at != std::string_view::npos;
         at = text.find(anchor, at + 1)) {
        spans.push_back({at, at + m_before.size()});
        std::fill_n(placed.begin() + static_cast<std::ptrdiff_t>(at), anchor.size(), true);
    }
    // Anywhere else (an echo that came back damaged before the PIN), every
    // appearance, overlapping ones included. Inside a dial string the PIN's
    // place is known, and the digits it shares with the fields stay visible.
    for (std::size_t at = text.find(m_pin); at != std::string_view::npos;
         at = text.find(m_pin, at + 1)) {
        if (!placed[at])
            spans.push_back({at, at});
    }
    return spans;
}

void CPinMasker::Hide(std::vector<bool>& hidden, std::size_t from) const {
    const std::size_t to = std::min(hidden.size(), from + m_pin.size());
    for (std::size_t i = from; i < to; ++i)
        hidden[i] = true;
}

std::size_t CPinMasker::HeldLength(std::string_view text) const {
    if (m_pin.empty())
        return 0;
    // The longest tail that the dial string's text up to its PIN, or the PIN
    // alone, begins with.
    const std::string anchor = m_before + m_pin;
    for (std::size_t n = std::min(anchor.size() - 1, text.size()); n > 0; --n) {
        const std::string_view tail = text.substr(text.size() - n);
        if (anchor.compare(0, n, tail) == 0 || (n < m_pin.size() && m_pin.compare(0, n, tail) == 0))
            return n;
    }
    return 0;
}

namespace {

// The text with each run of hidden characters shown as one mask; a run that
// goes on from the last piece shown gets no second mask.
std::string Show(std::string_view text, const std::vector<bool>& hidden, std::size_t count,
                 bool& endedHidden) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (!hidden[i])
            out += text[i];
        else if (!endedHidden)
            out += CPinMasker::kMask;
        endedHidden = hidden[i];
    }
    return out;
}

}  // namespace

std::string CPinMasker::Mask(std::string_view text) const {
    std::vector<bool> hidden(text.size(), false);
    for (const Span& span : Spans(text))
        Hide(hidden, span.pin);
    bool endedHidden = false;
    return Show(text, hidden, text.size(), endedHidden);
}

std::string CPinMasker::Feed(std::string_view piece) {
    m_held.append(piece);
    // The held tail is searched again with the next piece; what stays hidden
    // in it regardless is what a match that began in the text shown hid.
    std::vector<bool> carried = m_heldHidden;
    carried.resize(m_held.size(), false);
    std::vector<bool> hidden = carried;
    const std::vector<Span> spans = Spans(m_held);
    for (const Span& span : spans)
        Hide(hidden, span.pin);
    const std::size_t shown = m_held.size() - HeldLength(m_held);
    std::string out = Show(m_held, hidden, shown, m_endedHidden);

    for (const Span& span : spans) {
        if (span.origin < shown)
            Hide(carried, span.pin);
    }
    m_heldHidden.assign(carried.begin() + static_cast<std::ptrdiff_t>(shown), carried.end());
    m_held.erase(0, shown);
    return out;
}

std::string CPinMasker::Flush() {
    const std::string_view held = m_held;
    std::vector<bool> hidden = m_heldHidden;
    hidden.resize(held.size(), false);
    for (const Span& span : Spans(held))
        Hide(hidden, span.pin);
    if (!held.empty() && m_pin.compare(0, held.size(), held) == 0) {
        // It may be the start of the PIN.
        hidden.assign(held.size(), true);
    } else if (held.size() > m_before.size() &&
               (m_before + m_pin).compare(0, held.size(), held) == 0) {
        // The dial string's text up to a PIN that was cut short.
        std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(m_before.size()), hidden.end(),
                  true);
    }
    std::string out = Show(held, hidden, held.size(), m_endedHidden);
    m_held.clear();
    m_heldHidden.clear();
    m_endedHidden = false;
    return out;
}

void CLoggingComm::SetPin(const std::string& pin, const std::string& before) {
    m_inputMasker.SetPin(pin, before);
    m_outputMasker.SetPin(pin, before);
}

void CLoggingComm::SetOutput(const std::string& text) {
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
    if (m_depth > 0 && --m_depth == 0)
        FlushReply();
}

void CLoggingComm::FlushReply() {
    // A held tail belongs to this reply, not to the next one.
    m_reply += m_inputMasker.Flush();
    if (!m_reply.empty() && m_sink)
        m_sink("<< " + EscapeControls(m_reply));
    m_reply.clear();
}
