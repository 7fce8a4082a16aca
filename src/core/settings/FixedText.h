#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// A zero-terminated single-byte text of at most N characters. Every write cuts
// longer text to N characters, so the field always holds a terminated text.
template <std::size_t N>
class FixedText {
  public:
    static constexpr std::size_t kCapacity = N;

    FixedText() = default;
    FixedText(std::string_view text) { Set(text); }  // NOLINT: implicit on purpose
    FixedText& operator=(std::string_view text) {
        Set(text);
        return *this;
    }

    void Set(std::string_view text) {
        // Stop at an embedded zero as a C string copy would.
        const std::size_t zero = text.find('\0');
        if (zero != std::string_view::npos)
            text = text.substr(0, zero);
        const std::size_t n = text.size() < N ? text.size() : N;
        std::memcpy(m_buf, text.data(), n);
        std::memset(m_buf + n, 0, sizeof(m_buf) - n);
    }

    std::size_t Length() const { return std::strlen(m_buf); }
    bool Empty() const { return m_buf[0] == '\0'; }
    const char* c_str() const { return m_buf; }
    std::string_view View() const { return std::string_view(m_buf, Length()); }
    std::string Str() const { return std::string(View()); }

    bool operator==(std::string_view other) const { return View() == other; }

  private:
    char m_buf[N + 1] = {};
};
