#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The history of the line: one line of text per event (a call, a probe, a
// page, a test dial, a dial's result, the port lost and back), appended to
// $XDG_STATE_HOME/lumido/history. Each line is the time, the event's kind
// and its fields as key=value, separated by tabs; the PIN is never among
// them (the dial string is kept with its PIN field shown as "[PIN]"; a page
// or test dial that went out without the PIN its card number needed has the
// field pin=missing).
struct HistoryEvent {
    std::string when;  // local time, "YYYY-MM-DD HH:MM:SS"
    std::string kind;  // see the kinds in History.cpp; unknown kinds are shown as they are
    std::vector<std::pair<std::string, std::string>> fields;

    // The field's value; empty when the event has none.
    std::string Field(std::string_view key) const;
    bool operator==(const HistoryEvent&) const = default;
};

namespace history {

// The kinds that the line writes.
inline constexpr const char* kCall = "call";
inline constexpr const char* kProbe = "probe";
inline constexpr const char* kPage = "page";
inline constexpr const char* kTestDial = "test-dial";
inline constexpr const char* kResult = "result";
inline constexpr const char* kPortLost = "port-lost";
inline constexpr const char* kPortReopened = "port-reopened";

// The line for an event, with its "\n". Tabs, line ends and other control
// characters in the values become blanks, so one event stays one line.
std::string FormatLine(const HistoryEvent& event);
// One line without its "\n"; nothing when it is not an event (torn, garbled).
std::optional<HistoryEvent> ParseLine(std::string_view line);
// The events of a file's text, oldest first. A last line without its "\n"
// (torn by a crash or still being written) and unreadable lines are skipped.
std::vector<HistoryEvent> ParseText(std::string_view text);

// For people: the kind's name and one text of its details.
std::string KindLabel(std::string_view kind);
std::string Details(const HistoryEvent& event);
// A table with a heading, one row per event, in the order given.
std::string FormatTable(const std::vector<HistoryEvent>& events);

// The local time now, as HistoryEvent::when has it.
std::string Now();

// $XDG_STATE_HOME/lumido/history, by default ~/.local/state/lumido/history.
std::string DefaultPath();

}  // namespace history

// The history file: appends from any number of processes at once, each line
// with one write() on a descriptor opened O_APPEND, taking turns under an
// flock, so lines never mix or tear. Past the size limit the file is renamed
// to "<path>.1" (replacing an older one) and a new one starts; the name is
// checked again under the lock, so every line goes to the file that is
// current when it goes out. The folder is made 0700 and the file 0600.
class CHistoryFile {
  public:
    static constexpr std::size_t kRotateBytes = 1024 * 1024;

    explicit CHistoryFile(std::string path, std::size_t rotateBytes = kRotateBytes)
        : m_path(std::move(path)), m_rotateBytes(rotateBytes) {}

    const std::string& Path() const { return m_path; }

    // False when the line could not be written; `error` says why.
    bool Append(const HistoryEvent& event, std::string* error);

    // The last `count` events of "<path>.1" and the file, oldest first (all
    // of them when count is 0). False when neither file exists; `error` says
    // why when a file exists but cannot be read.
    static bool ReadLast(const std::string& path, std::size_t count,
                         std::vector<HistoryEvent>* events, std::string* error);

  private:
    std::string m_path;
    std::size_t m_rotateBytes;
};
