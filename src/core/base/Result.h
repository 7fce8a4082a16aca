#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

// What every fallible operation of the core hands back: its value, or why it
// failed as a kind that a caller can act on and a detail for the user. The
// detail is made once, where the failure is met; nobody reads a kind back
// out of a text.
namespace base {

// Few on purpose: a caller acts differently on these and on nothing finer.
enum class FailureKind {
    kNotFound,     // no such file, device or listener
    kDenied,       // the user may not (permissions, another user's file)
    kBusy,         // another program holds it
    kWrongKind,    // it is there, but not what it must be (a folder for a file)
    kInvalid,      // the input is out of its bounds or malformed
    kLost,         // it went away while in use
    kUnavailable,  // it gave no answer (not running, not in time)
    kFailed,       // anything else; the detail says what
};

struct Failure {
    FailureKind kind = FailureKind::kFailed;
    // For the user, as it is shown: a sentence or the reason that ends one.
    std::string detail;

    bool operator==(const Failure&) const = default;
};

inline Failure Fail(FailureKind kind, std::string detail) {
    return {kind, std::move(detail)};
}

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool Ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // Only when Ok().
    T& Value() & { return std::get<0>(m_state); }
    const T& Value() const& { return std::get<0>(m_state); }
    T&& Value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

    // Only when not Ok().
    const Failure& Error() const { return std::get<1>(m_state); }
    FailureKind Kind() const { return Error().kind; }
    const std::string& Detail() const { return Error().detail; }

  private:
    std::variant<T, Failure> m_state;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}

    bool Ok() const { return !m_failure; }
    explicit operator bool() const { return Ok(); }

    // Only when not Ok().
    const Failure& Error() const { return *m_failure; }
    FailureKind Kind() const { return m_failure->kind; }
    const std::string& Detail() const { return m_failure->detail; }

  private:
    std::optional<Failure> m_failure;
};

}  // namespace base
