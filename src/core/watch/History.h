#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "settings/CallerRules.h"

// The history of the line: one line of text per event (a call, a ring, a
// probe, a page, a test dial, a dial's result, the port lost and back), appended to
// $XDG_STATE_HOME/lumido/history. Each line is the time, the event's kind
// and its fields as key=value, separated by tabs; the PIN is never among
// them (the dial string is kept with its card number and PIN fields shown
// as "[CARD]" and "[PIN]"; a page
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
// A ring that started a cycle, with the caller's number and name when known.
inline constexpr const char* kRing = "ring";
inline constexpr const char* kProbe = "probe";
// After the probe, whether or not a page goes out: voicemail= waiting, none
// or unknown.
inline constexpr const char* kVoicemail = "voicemail";
inline constexpr const char* kPage = "page";
inline constexpr const char* kTestDial = "test-dial";
inline constexpr const char* kResult = "result";
inline constexpr const char* kPortLost = "port-lost";
inline constexpr const char* kPortReopened = "port-reopened";
// The program of OnEvent did not run or did not end well: cause= (missing,
// not-executable, failed, killed, dropped), event= the kind it was for,
// detail= one sentence.
inline constexpr const char* kOnEvent = "onevent";

// The line for an event, with its "\n". Tabs, line ends and other control
// characters in the values become blanks, so one event stays one line.
std::string FormatLine(const HistoryEvent& event);
// One line without its "\n"; nothing when it is not an event (torn, garbled).
std::optional<HistoryEvent> ParseLine(std::string_view line);
// The same into `event`, reusing the room its strings have: a reader of a
// long history makes no new strings for most lines. False (and `event` is
// left in some state) when the line is no event.
bool ParseLineInto(std::string_view line, HistoryEvent* event);
// The kind of the line's event, without a copy of it; nothing when it is
// no event.
std::optional<std::string_view> KindOfLine(std::string_view line);
// The events of a file's text, oldest first. A last line without its "\n"
// (torn by a crash or still being written) and unreadable lines are skipped.
std::vector<HistoryEvent> ParseText(std::string_view text);

// What stands for the card number in a kept dial string.
inline constexpr const char* kCardMask = "[CARD]";
// A kept dial string as it may be shown. Older versions kept the card number
// as it was dialled: the digits right in front of "[PIN]" are masked (with
// the access number when no pause came between them), and without a PIN
// mark the card number set now (`cardNumber`), where it first stands.
// Nothing after the card number changes: the page stays as dialled.
std::string MaskCardNumber(std::string_view dial, std::string_view cardNumber);

// For people: the kind's name and one text of its details, with their
// control characters spelt out (EscapeControls). A page's or Test Dial's
// dial string is shown with its card number masked (MaskCardNumber).
std::string KindLabel(std::string_view kind);
std::string Details(const HistoryEvent& event, std::string_view cardNumber = {});
// A table with a heading, one row per event, in the order given.
std::string FormatTable(const std::vector<HistoryEvent>& events, std::string_view cardNumber = {});
// The same table a row at a time, for a history too long to hold: every
// event is fitted first, then the heading and the rows are made.
struct TableLayout {
    std::size_t width = 5;   // of the Event column: "Event" or the longest label
    std::string cardNumber;  // the card number set now, for MaskCardNumber
    void Fit(const HistoryEvent& event) { FitKind(event.kind); }
    void FitKind(std::string_view kind);
    // Whether the line's event, if it is one, could widen the column: false
    // for a kind in printable ASCII no longer than the width (a label is
    // as long as its kind), found without a full look at the line.
    bool MayWiden(std::string_view line) const;
    std::string Heading() const;
    std::string Row(const HistoryEvent& event) const;
    // The row appended to `out`, for a reader that writes many.
    void AppendRow(const HistoryEvent& event, std::string& out) const;
};

// The events of the callers that patterns match (as NeverPage's), taken in
// the file's order: their calls, their rings, and the probe, page and
// results of each cycle that such a ring started (a ring without a caller
// is the call of the report that follows it before its dial step, or of an
// unknown caller when none does). A caller's name is its
// alias as kept, or the one [Names] gives its number now.
class CallerFilter {
  public:
    CallerFilter(CCallerPatterns patterns, CCallerNames names)
        : m_patterns(std::move(patterns)), m_names(std::move(names)) {}
    // Whether the event is shown; the next one depends on what came before.
    bool Take(const HistoryEvent& event);
    // The same for a line as it stands in the file (a line that is no event
    // is not shown), parsed into `scratch` only as far as it must be.
    bool TakeLine(std::string_view line, HistoryEvent* scratch);
    // Forgets the cycle it was in, to read the events again from the start.
    void Restart() { m_inCycle = m_awaitingCaller = false; }

  private:
    bool Matches(const HistoryEvent& event) const;
    CCallerPatterns m_patterns;
    CCallerNames m_names;
    bool m_inCycle = false;
    // The last ring came without a caller, whose report may still follow.
    bool m_awaitingCaller = false;
};

// The local time at `when`, as HistoryEvent::when has it ("2026-12-26 04:05:06").
std::string Stamp(std::time_t when);
// The local time now, as HistoryEvent::when has it.
std::string Now();

// $XDG_STATE_HOME/lumido/history, by default ~/.local/state/lumido/history.
std::string DefaultPath();

}  // namespace history

// The history file: appends from any number of processes at once, each line
// with one write() on a descriptor opened O_APPEND, taking turns under an
// flock, so lines never mix or tear. Past the size limit the file is renamed
// to "<path>.1", an older "<path>.1" to "<path>.2" and so on up to the number
// of old files kept (the oldest one goes), and a new one starts; the name is
// checked again under the lock, so every line goes to the file that is
// current when it goes out. The folder is made 0700 and the file 0600.
class CHistoryFile {
  public:
    static constexpr std::size_t kRotateBytes = 1024 * 1024;

    explicit CHistoryFile(std::string path, std::size_t rotateBytes = kRotateBytes,
                          int keptFiles = 1)
        : m_path(std::move(path)),
          m_rotateBytes(rotateBytes),
          m_keptFiles(keptFiles < 1 ? 1 : keptFiles) {}

    const std::string& Path() const { return m_path; }

    // Fails when the line could not be written, saying why.
    base::Result<void> Append(const HistoryEvent& event);

    // The last `count` events of the old files and the file, oldest first (all
    // of them when count is 0). False when neither file exists; a failure
    // says why a file that exists cannot be read (CHistoryReader's reasons),
    // and `events` still holds what could be read.
    static base::Result<bool> ReadLast(const std::string& path, std::size_t count,
                                       std::vector<HistoryEvent>* events);

  private:
    std::string m_path;
    std::size_t m_rotateBytes;
    int m_keptFiles;
};

// One reading of a history: the old files ("<path>.N" .. "<path>.1", as many
// as there are in a row from "<path>.1") and the file, each opened once and
// read as far as it reached then, so a line appended or a rotation meanwhile
// cannot mix two versions. Only regular files are read (a link to a device
// or a pipe in the file's place would never end, or never answer), and no
// reading holds more than a few lines at a time: the last events are read
// from the end back, all of them one by one.
class CHistoryReader {
  public:
    // A line longer than this is no event (the line writes none so long):
    // it is passed over without being held.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    // Old files looked for at most, whatever the setting that wrote them.
    static constexpr int kMaxOldFiles = 1000;

    CHistoryReader() = default;
    ~CHistoryReader();
    CHistoryReader(const CHistoryReader&) = delete;
    CHistoryReader& operator=(const CHistoryReader&) = delete;

    // False when no file exists. A failure says why one that is there
    // cannot be read ("Cannot read <path>: not a regular file"); what the
    // others hold is still read.
    base::Result<bool> Open(const std::string& path);

    // The last `count` events (count > 0), oldest first, found in at most
    // the last `maxBytes` of each file, newest file first.
    std::vector<HistoryEvent> Last(std::size_t count, uint64_t maxBytes = UINT64_MAX);
    // Every event, oldest first, handed over one at a time. Fails when a
    // file could not be read to its end, saying why.
    base::Result<void> ForEach(const std::function<void(const HistoryEvent&)>& take);
    // The same a line at a time, as it stands in the file (without its
    // "\n"), events or not, for a reader that parses only what it needs;
    // a line longer than kMaxLineBytes is passed over.
    base::Result<void> ForEachLine(const std::function<void(std::string_view)>& take);

    // Where the current file ("<path>", or "<path>.1" when there is no
    // other) ended when it was opened, and what followed its last line end
    // there (a line still being written), for reading on from there.
    struct End {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        uint64_t size = 0;
        std::string torn;
        bool tornTooLong = false;
    };
    End CurrentEnd() const;

    // The bytes read from the files so far.
    uint64_t BytesRead() const { return m_bytesRead; }

  private:
    struct Source {
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        uint64_t size = 0;
        std::string path;
        std::string torn;  // after the last line end, once read from the end
        bool tornTooLong = false;
        bool tornKnown = false;
    };
    bool ReadBack(Source& source, std::size_t count, uint64_t maxBytes,
                  std::vector<HistoryEvent>* newestFirst);
    void Close();

    std::vector<Source> m_sources;  // oldest first: "<path>.N" .. "<path>.1", "<path>"
    uint64_t m_bytesRead = 0;
};

// The history as it grows, for a window that follows it: the newest `keep`
// events at the first look, then at each look only what was appended since,
// read from where the last look ended. A rotation is followed (the rest of
// the renamed file, then the new one from its start); a file cut short or
// replaced otherwise is read again from its end.
class CHistoryFollower {
  public:
    CHistoryFollower(std::string path, std::size_t keep) : m_path(std::move(path)), m_keep(keep) {}

    struct Update {
        // The events replace all shown so far; otherwise they follow them.
        bool reset = false;
        // Oldest first; at most `keep` of them.
        std::vector<HistoryEvent> events;
        bool exists = false;
        // Why a file that is there cannot be read; success when all is well.
        base::Result<void> read;
        // Whether more events were there than `keep` at the last reset.
        bool cut = false;
    };
    Update Poll();

    // The bytes read from the files so far.
    uint64_t BytesRead() const { return m_bytesRead; }

    // Appended more than this since the last look, the file is read from
    // its end again instead; and at most this much of each file's end is
    // looked at for its newest events (a history rotates at 4 MiB by default).
    static constexpr uint64_t kReadOnBytes = 4 << 20;

  private:
    Update Reset();
    base::Result<void> ReadOn(int fd, uint64_t from, uint64_t to,
                              std::vector<HistoryEvent>* events);

    std::string m_path;
    std::size_t m_keep;
    bool m_started = false;
    bool m_following = false;  // a file is being followed
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    uint64_t m_offset = 0;
    std::string m_partial;
    bool m_dropping = false;
    uint64_t m_bytesRead = 0;
};
