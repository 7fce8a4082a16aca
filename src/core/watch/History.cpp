#include "watch/History.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/SystemError.h"
#include "base/XdgFolders.h"
#include "watch/Escape.h"

std::string HistoryEvent::Field(std::string_view key) const {
    for (const auto& [k, v] : fields) {
        if (k == key)
            return v;
    }
    return {};
}

namespace history {

namespace {

std::string Clean(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    }
    return out;
}

// "YYYY-MM-DD HH:MM:SS"
bool IsStamp(std::string_view text) {
    static constexpr std::string_view shape = "0000-00-00 00:00:00";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '0' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string CallDetails(const HistoryEvent& e) {
    std::string number = e.Field("number");
    if (number == "P")
        number = "private number";
    else if (number == "O")
        number = "out-of-area number";
    else if (number.empty())
        number = "unknown number";
    const std::string name = e.Field("name");
    const bool named = !name.empty() && name != "P" && name != "O";
    // The user's own name for the number first, as the monitor says it.
    if (const std::string alias = e.Field("alias"); !alias.empty())
        return alias + " (" + number + (named ? ", " + name : std::string()) + ")";
    return named ? number + " (" + name + ")" : number;
}

std::string RingDetails(const HistoryEvent& e) {
    const std::string from =
        e.Field("number").empty() && e.Field("name").empty() ? "" : "from " + CallDetails(e) + ": ";
    const std::string ring = e.Field("ring");
    return from + "the countdown to the page started" +
           (ring.empty() ? std::string() : " (ring " + ring + ")");
}

std::string ProbeDetails(const HistoryEvent& e) {
    const std::string result = e.Field("result");
    if (result == "voicemail")
        return "no dial tone: voice mail waiting";
    if (result == "unknown")
        return "not known: " + e.Field("reason");
    return "dial tone";
}

std::string VoicemailDetails(const HistoryEvent& e) {
    const std::string found = e.Field("voicemail");
    return found == "waiting" ? "voice mail waiting"
           : found == "none"  ? "no voice mail"
                              : "not known whether voice mail waits";
}

std::string PageDetails(const HistoryEvent& e) {
    std::string text = Quoted(e.Field("text"));
    if (e.Field("sent") == "no" && !e.Field("notpaged").empty())
        return text + " not paged: " + e.Field("notpaged");
    if (e.Field("sent") == "no") {
        // Files from before a reason was kept held back only for Call Minder Only.
        const std::string reason = e.Field("reason");
        return text + " not sent (" +
               (reason.empty() ? std::string("Call Minder Only, the line has its dial tone")
                               : reason) +
               ")";
    }
    return text + " dialled " + e.Field("dial") +
           (e.Field("pin") == "missing" ? " (without the calling-card PIN)" : "");
}

std::string ResultDetails(const HistoryEvent& e) {
    const std::string code = e.Field("code");
    const std::string lost = e.Field("lost");
    // "closed": the monitor closed before the wait was over.
    std::string text =
        !lost.empty()   ? lost
        : !code.empty() ? code
                        : std::string(e.Field("closed") == "yes" ? "no answer before the close"
                                                                 : "no answer before the hang-up");
    text += e.Field("delivered") == "yes" ? ", delivered" : ", not delivered";
    if (e.Field("test") == "yes")
        text += " (Test Dial)";
    else
        text += " (attempt " + e.Field("attempt") + ")";
    if (e.Field("retry") == "yes")
        text += e.Field("later") == "yes" ? ", dialled again at the end of the wait"
                                          : ", dialled again";
    else if (const std::string why = e.Field("noretry"); !why.empty())
        text += ", not dialled again: " + why;
    return text;
}

std::string DetailText(const HistoryEvent& e) {
    return e.Field("detail");
}

std::string OnEventDetails(const HistoryEvent& e) {
    return "the program " + e.Field("detail") + " (for a " + e.Field("event") + " event)";
}

struct Kind {
    std::string_view kind;
    std::string_view label;
    std::string (*details)(const HistoryEvent&);
};

// One row per kind; a kind not in the table is shown by its name and fields.
constexpr std::array kKinds{
    Kind{kCall, "Call", CallDetails},          Kind{kProbe, "Probe", ProbeDetails},
    Kind{kPage, "Page", PageDetails},          Kind{kTestDial, "Test Dial", PageDetails},
    Kind{kPortLost, "Port lost", DetailText},  Kind{kPortReopened, "Port reopened", DetailText},
    Kind{kResult, "Result", ResultDetails},    Kind{kRing, "Ring", RingDetails},
    Kind{kOnEvent, "OnEvent", OnEventDetails}, Kind{kVoicemail, "Voice mail", VoicemailDetails},
};

const Kind* FindKind(std::string_view kind) {
    for (const Kind& k : kKinds) {
        if (k.kind == kind)
            return &k;
    }
    return nullptr;
}

}  // namespace

std::string FormatLine(const HistoryEvent& event) {
    std::string line = Clean(event.when) + '\t' + Clean(event.kind);
    for (const auto& [key, value] : event.fields)
        line += '\t' + Clean(key) + '=' + Clean(value);
    return line + '\n';
}

namespace {

// The line's parts where they stand: its time and kind, then each field to
// `field(index, key, value)`. False when the line is no event. One pass over
// the bytes: a long history is split at the speed of reading it.
template <typename F>
bool SplitLine(std::string_view line, std::string_view* when, std::string_view* kind, F&& field) {
    // The time, the kind, then key=value fields, separated by tabs.
    constexpr std::size_t kStamp = 19;
    if (line.size() <= kStamp || line[kStamp] != '\t' || !IsStamp(line.substr(0, kStamp)))
        return false;
    *when = line.substr(0, kStamp);
    const char* const data = line.data();
    const std::size_t size = line.size();
    std::size_t at = kStamp + 1;
    while (at < size && data[at] != '\t')
        ++at;
    *kind = line.substr(kStamp + 1, at - kStamp - 1);
    if (kind->empty())
        return false;
    std::size_t count = 0;
    while (at < size) {
        const std::size_t from = ++at;  // past the tab
        std::size_t eq = std::string_view::npos;
        while (at < size && data[at] != '\t') {
            if (data[at] == '=' && eq == std::string_view::npos)
                eq = at;
            ++at;
        }
        if (eq == std::string_view::npos || eq == from)
            return false;
        field(count++, line.substr(from, eq - from), line.substr(eq + 1, at - eq - 1));
    }
    return true;
}

}  // namespace

bool ParseLineInto(std::string_view line, HistoryEvent* event) {
    std::string_view when, kind;
    std::size_t count = 0;
    const bool parsed =
        SplitLine(line, &when, &kind,
                  [event, &count](std::size_t i, std::string_view key, std::string_view value) {
                      if (i < event->fields.size()) {
                          event->fields[i].first.assign(key);
                          event->fields[i].second.assign(value);
                      } else {
                          event->fields.emplace_back(key, value);
                      }
                      count = i + 1;
                  });
    if (!parsed)
        return false;
    event->when.assign(when);
    event->kind.assign(kind);
    event->fields.resize(count);
    return true;
}

std::optional<std::string_view> KindOfLine(std::string_view line) {
    std::string_view when, kind;
    if (!SplitLine(line, &when, &kind, [](std::size_t, std::string_view, std::string_view) {}))
        return std::nullopt;
    return kind;
}

std::optional<HistoryEvent> ParseLine(std::string_view line) {
    HistoryEvent event;
    if (!ParseLineInto(line, &event))
        return std::nullopt;
    return event;
}

std::vector<HistoryEvent> ParseText(std::string_view text) {
    std::vector<HistoryEvent> events;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            break;  // the rest has no line end yet
        if (std::optional<HistoryEvent> event = ParseLine(text.substr(from, end - from)))
            events.push_back(std::move(*event));
        from = end + 1;
    }
    return events;
}

std::string KindLabel(std::string_view kind) {
    const Kind* k = FindKind(kind);
    return k ? std::string(k->label) : EscapeControls(kind);
}

namespace {

// Where the card number stands in the dial string, [from, to); nothing to
// mask when from == to.
std::pair<std::size_t, std::size_t> CardNumberPlace(std::string_view dial,
                                                    std::string_view cardNumber) {
    const std::size_t pin = dial.find("[PIN]");
    if (pin != std::string_view::npos) {
        std::size_t from = pin;
        while (from > 0 && dial[from - 1] >= '0' && dial[from - 1] <= '9')
            --from;
        return {from, pin};
    }
    if (cardNumber.empty())
        return {0, 0};
    // Looked for before the last pause only: the page follows it.
    const std::size_t pause = dial.rfind(',');
    const std::size_t at = dial.find(cardNumber);
    if (at != std::string_view::npos &&
        (pause == std::string_view::npos || at + cardNumber.size() <= pause))
        return {at, at + cardNumber.size()};
    return {0, 0};
}

}  // namespace

std::string MaskCardNumber(std::string_view dial, std::string_view cardNumber) {
    std::string shown(dial);
    const auto [from, to] = CardNumberPlace(dial, cardNumber);
    if (from < to)
        shown.replace(from, to - from, kCardMask);
    return shown;
}

namespace {

void AppendDetails(const HistoryEvent& kept, std::string_view cardNumber, std::string& out);

}  // namespace

std::string Details(const HistoryEvent& kept, std::string_view cardNumber) {
    std::string out;
    AppendDetails(kept, cardNumber, out);
    return out;
}

namespace {

void AppendDetails(const HistoryEvent& kept, std::string_view cardNumber, std::string& out) {
    const HistoryEvent* shown = &kept;
    HistoryEvent masked;
    // Compared as views: sizes first, no length of a C string to take.
    const std::string_view kind = kept.kind;
    if (kind == kPage || kind == kTestDial) {
        for (std::size_t i = 0; i < kept.fields.size(); ++i) {
            if (std::string_view(kept.fields[i].first) != "dial")
                continue;
            const auto [from, to] = CardNumberPlace(kept.fields[i].second, cardNumber);
            if (from == to)
                break;  // kept masked already, or no card number in it
            masked = kept;
            masked.fields[i].second.replace(from, to - from, kCardMask);
            shown = &masked;
            break;
        }
    }
    const HistoryEvent& event = *shown;
    // The file keeps a caller's name as it came, C1 and bidirectional
    // controls included (only what would break its lines is blanked), and
    // anyone may have written to it: what is shown is spelt out here.
    if (const Kind* k = FindKind(event.kind)) {
        AppendEscaped(out, k->details(event));
        return;
    }
    std::string text;
    for (const auto& [key, value] : event.fields) {
        if (!text.empty())
            text += ' ';
        text += key;
        text += '=';
        text += value;
    }
    AppendEscaped(out, text);
}

}  // namespace

void TableLayout::FitKind(std::string_view kind) {
    const Kind* k = FindKind(kind);
    width = std::max(width, k ? k->label.size() : EscapeControls(kind).size());
}

bool TableLayout::MayWiden(std::string_view line) const {
    if (line.size() <= 20 || line[19] != '\t')
        return true;
    for (std::size_t i = 20; i < line.size() && line[i] != '\t'; ++i) {
        const char c = line[i];
        if (i - 20 >= width || c < 0x20 || c >= 0x7f || c == '\\')
            return true;
    }
    return false;
}

namespace {

std::string TableLine(std::size_t width, std::string_view when, std::string_view label,
                      std::string_view details) {
    std::string line(when);
    line.resize(19, ' ');
    line += "  ";
    line += label;
    line.resize(19 + 2 + width, ' ');
    line += "  ";
    line += details;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + '\n';
}

}  // namespace

std::string TableLayout::Heading() const {
    return TableLine(width, "Time", "Event", "Details");
}

std::string TableLayout::Row(const HistoryEvent& event) const {
    std::string row;
    AppendRow(event, row);
    return row;
}

void TableLayout::AppendRow(const HistoryEvent& event, std::string& out) const {
    // As TableLine has it, in place at the end of `out`.
    const std::size_t start = out.size();
    out += event.when;
    out.resize(start + 19, ' ');
    out += "  ";
    if (const Kind* k = FindKind(event.kind))
        out += k->label;
    else
        AppendEscaped(out, event.kind);
    out.resize(start + 19 + 2 + width, ' ');
    out += "  ";
    AppendDetails(event, cardNumber, out);
    while (out.size() > start && out.back() == ' ')
        out.pop_back();
    out += '\n';
}

std::string FormatTable(const std::vector<HistoryEvent>& events, std::string_view cardNumber) {
    TableLayout layout;
    layout.cardNumber = cardNumber;
    for (const HistoryEvent& e : events)
        layout.Fit(e);
    std::string table = layout.Heading();
    for (const HistoryEvent& e : events)
        table += layout.Row(e);
    return table;
}

bool CallerFilter::Matches(const HistoryEvent& event) const {
    const std::string number = event.Field("number");
    std::string alias = event.Field("alias");
    if (alias.empty())
        alias = m_names.Lookup(number);
    return m_patterns.Matches({number, alias});
}

bool CallerFilter::TakeLine(std::string_view line, HistoryEvent* scratch) {
    // Outside a cycle, and with no caller awaited, only calls and rings can
    // be shown or change what is: the other lines are passed over on their
    // kind alone, valid or not, without a look at the rest.
    if (!m_inCycle && !m_awaitingCaller && line.size() > 20 && line[19] == '\t') {
        if (line[20] != kCall[0] && line[20] != kRing[0])
            return false;
        const std::string_view rest = line.substr(20);
        const std::string_view head = rest.substr(0, rest.find('\t'));
        if (head != kCall && head != kRing)
            return false;
    }
    // Only the fields of calls, rings and results are looked at: those of
    // the other lines are not copied.
    std::string_view when, kind;
    bool wanted = false;
    std::size_t count = 0;
    auto field = [&](std::size_t i, std::string_view key, std::string_view value) {
        if (i == 0)
            wanted = kind == kCall || kind == kRing || kind == kResult;
        if (!wanted)
            return;
        if (i < scratch->fields.size()) {
            scratch->fields[i].first.assign(key);
            scratch->fields[i].second.assign(value);
        } else {
            scratch->fields.emplace_back(key, value);
        }
        count = i + 1;
    };
    if (!SplitLine(line, &when, &kind, field))
        return false;
    if (kind != kCall && kind != kRing && kind != kProbe && kind != kPage && kind != kResult)
        return false;  // nobody's call
    scratch->when.assign(when);
    scratch->kind.assign(kind);
    scratch->fields.resize(count);
    return Take(*scratch);
}

bool CallerFilter::Take(const HistoryEvent& event) {
    if (event.kind == kCall) {
        const bool matches = Matches(event);
        // Lines often send the report after the ring that starts the
        // cycle: the first report of a ring without a caller is its caller.
        if (m_awaitingCaller)
            m_inCycle = matches;
        m_awaitingCaller = false;
        return matches;
    }
    if (event.kind == kRing) {
        m_awaitingCaller = event.Field("number").empty() && event.Field("name").empty();
        m_inCycle = !m_awaitingCaller && Matches(event);
        return m_inCycle;
    }
    if (event.kind == kProbe || event.kind == kVoicemail || event.kind == kPage ||
        (event.kind == kResult && event.Field("test") != "yes")) {
        // No report came before the dial step: the call is an unknown caller's.
        if (m_awaitingCaller)
            m_inCycle = Matches(HistoryEvent{event.when, kRing, {}});
        m_awaitingCaller = false;
        return m_inCycle;
    }
    return false;  // Test Dials and the port: nobody's call
}

std::string Stamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Now() {
    return Stamp(std::time(nullptr));
}

std::string DefaultPath() {
    return base::StateHome() + "/lumido/history";
}

}  // namespace history

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

using base::Fail;
using base::FailureKind;

base::Failure Why(const std::string& what, const std::string& path) {
    return base::ErrnoFailure(what + " " + path, errno);
}

// Makes the folder and every missing one above it, 0700. A folder that was
// there already is tightened only when it is the history's own, "lumido"
// (one an older version or a loose umask left open): any other one, such as
// the temporary folder that a history path was given in, belongs to others
// as well and keeps its mode.
base::Result<void> MakeFolder(const std::string& folder) {
    std::size_t from = 1;
    bool made = false;
    for (;;) {
        const std::size_t slash = folder.find('/', from);
        const std::string part = folder.substr(0, slash);
        if (!part.empty()) {
            made = ::mkdir(part.c_str(), kFolderMode) == 0;
            if (!made && errno != EEXIST)
                return Why("Cannot make the folder", part);
        }
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    const std::size_t slash = folder.find_last_of('/');
    const bool ours = made || folder.substr(slash == std::string::npos ? 0 : slash + 1) == "lumido";
    if (!ours) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return Why("Cannot use the folder", folder);
        return {};
    }
    // The history's own folder is a folder: a link planted in its place
    // would send the history, and the tightening of its mode, elsewhere.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return Fail(FailureKind::kWrongKind,
                        "Cannot use the folder " + folder + ": a link or a file is in the way");
        }
        return Why("Cannot use the folder", folder);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != kFolderMode && st.st_uid == ::getuid())
        ::fchmod(fd, kFolderMode);
    ::close(fd);
    return {};
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens a history file for reading, refusing what is not a regular file:
// its descriptor, -1 when there is none, or why one that is there cannot be
// read.
base::Result<int> OpenForReading(const std::string& path, struct stat* st) {
    // Non-blocking, so that a pipe put in the file's place cannot hold us up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return -1;
        return Why("Cannot read", path);
    }
    if (::fstat(fd, st) != 0) {
        const base::Failure failure = Why("Cannot read", path);
        ::close(fd);
        return failure;
    }
    if (!S_ISREG(st->st_mode)) {
        ::close(fd);
        return Fail(FailureKind::kWrongKind,
                    "Cannot read " + path + ": " +
                        (S_ISDIR(st->st_mode) ? "it is a folder" : "not a regular file"));
    }
    return fd;
}

// A failure replaces what `kept` held; a success leaves it.
void KeepFailure(const base::Result<void>& result, base::Result<void>* kept) {
    if (!result)
        *kept = result;
}

// A descriptor, or -1 when there is none or it could not be opened.
int FdOf(const base::Result<int>& opened) {
    return opened ? opened.Value() : -1;
}

// pread() to the end of the range or of the file; -1 on an error.
ssize_t ReadAt(int fd, char* buffer, std::size_t size, uint64_t at) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(at));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

constexpr std::size_t kChunk = 64 * 1024;

// Lines fed to it in pieces, handed over whole; one longer than the limit
// is passed over.
struct LineSplitter {
    std::string& partial;
    bool& dropping;

    template <typename F>
    void Feed(std::string_view bytes, F&& line) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            if (end != std::string_view::npos && partial.empty() && !dropping) {
                // A whole line in the bytes given: handed over where it stands.
                if (end <= CHistoryReader::kMaxLineBytes)
                    line(bytes.substr(0, end));
                bytes.remove_prefix(end + 1);
                continue;
            }
            const std::string_view piece = bytes.substr(0, end);
            if (!dropping) {
                if (partial.size() + piece.size() > CHistoryReader::kMaxLineBytes) {
                    dropping = true;
                    std::string().swap(partial);
                } else {
                    partial.append(piece);
                }
            }
            if (end == std::string_view::npos)
                return;
            if (!dropping)
                line(std::string_view(partial));
            partial.clear();
            dropping = false;
            bytes.remove_prefix(end + 1);
        }
    }
};

}  // namespace

base::Result<void> CHistoryFile::Append(const HistoryEvent& event) {
    const std::size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (base::Result<void> folder = MakeFolder(m_path.substr(0, slash)); !folder)
            return folder;
    }
    const std::string line = history::FormatLine(event);

    // Appends take turns under an exclusive lock on the file: the rotation
    // must not rename it under a line that is going out, and the look at its
    // last byte must not see another line half written. A few rounds at
    // most: each one that starts over found the file renamed by another
    // process's rotation, or rotated it itself.
    for (int round = 0; round < 8; ++round) {
        // Opened for reading too, for the look at the last byte.
        const int fd =
            ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
        if (fd < 0)
            return Why("Cannot open", m_path);
        ::flock(fd, LOCK_EX);
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd, &mine) != 0 || ::stat(m_path.c_str(), &named) != 0 ||
            !SameFile(mine, named)) {
            ::close(fd);  // renamed away since it was opened
            continue;
        }
        if (static_cast<std::size_t>(mine.st_size) >= m_rotateBytes) {
            // Each old file moves one place on, the oldest kept is replaced,
            // and the file becomes the newest old one; one missing on the way
            // (never written, or removed by hand) is passed over.
            for (int n = m_keptFiles; n > 1; --n) {
                ::rename((m_path + '.' + std::to_string(n - 1)).c_str(),
                         (m_path + '.' + std::to_string(n)).c_str());
            }
            ::rename(m_path.c_str(), (m_path + ".1").c_str());
            ::close(fd);
            continue;
        }
        if ((mine.st_mode & 0777) != kFileMode)
            ::fchmod(fd, kFileMode);
        // A line torn by a crash gets its end, so that ours stays whole.
        std::string text = line;
        char last = '\n';
        if (mine.st_size > 0 && ::pread(fd, &last, 1, mine.st_size - 1) == 1 && last != '\n')
            text.insert(text.begin(), '\n');
        const ssize_t n = ::write(fd, text.data(), text.size());
        const int saved = errno;
        ::close(fd);
        if (n != static_cast<ssize_t>(text.size())) {
            errno = n < 0 ? saved : ENOSPC;
            return Why("Cannot write", m_path);
        }
        return {};
    }
    return Fail(FailureKind::kBusy, "Cannot write " + m_path + ": it keeps being renamed");
}

base::Result<bool> CHistoryFile::ReadLast(const std::string& path, std::size_t count,
                                          std::vector<HistoryEvent>* events) {
    events->clear();
    CHistoryReader reader;
    base::Result<bool> opened = reader.Open(path);
    if (opened && !opened.Value())
        return false;
    if (count > 0) {
        *events = reader.Last(count);
    } else {
        base::Result<void> read =
            reader.ForEach([events](const HistoryEvent& e) { events->push_back(e); });
        if (!read)
            return read.Error();
    }
    return opened;
}

CHistoryReader::~CHistoryReader() {
    Close();
}

void CHistoryReader::Close() {
    for (Source& source : m_sources) {
        if (source.fd >= 0)
            ::close(source.fd);
    }
    m_sources.clear();
}

base::Result<bool> CHistoryReader::Open(const std::string& path) {
    Close();
    base::Result<bool> result = false;
    auto add = [&](const std::string& name) {
        struct stat st {};
        const base::Result<int> opened = OpenForReading(name, &st);
        if (!opened)
            result = opened.Error();
        else if (opened.Value() >= 0 && result)
            result = true;
        Source source;
        source.path = name;
        source.fd = FdOf(opened);
        if (source.fd >= 0) {
            source.dev = st.st_dev;
            source.ino = st.st_ino;
            source.size = static_cast<uint64_t>(st.st_size);
        }
        // One that is there but cannot be read does not end the row.
        const bool there = !opened || opened.Value() >= 0;
        if (there || name == path)
            m_sources.push_back(std::move(source));
        return there;
    };
    // The old files in a row from "<path>.1", however many a setting kept;
    // the first one missing ends them.
    for (int n = 1; n <= kMaxOldFiles; ++n) {
        if (!add(path + '.' + std::to_string(n)))
            break;
    }
    std::reverse(m_sources.begin(), m_sources.end());
    add(path);
    return result;
}

// Reads the source from its end back until `count` events are found (all
// of them when count is 0), newest first. Only the last line end's
// neighbourhood and the lines kept are ever held.
bool CHistoryReader::ReadBack(Source& source, std::size_t count, uint64_t maxBytes,
                              std::vector<HistoryEvent>* newestFirst) {
    if (source.fd < 0)
        return true;
    std::vector<char> buffer(kChunk);
    // The line being put together, from its end towards its start.
    std::string line;
    bool dropping = false;
    bool sawEnd = false;  // what comes after the last line end is no line yet
    auto finish = [&](bool atStart) {
        if (!sawEnd) {
            source.torn.assign(line.rbegin(), line.rend());
            source.tornTooLong = dropping;
            source.tornKnown = true;
        } else if (!dropping) {
            const std::string text(line.rbegin(), line.rend());
            if (std::optional<HistoryEvent> event = history::ParseLine(text))
                newestFirst->push_back(std::move(*event));
        }
        sawEnd = !atStart;
        line.clear();
        dropping = false;
    };
    uint64_t pos = source.size;
    const uint64_t floor = source.size > maxBytes ? source.size - maxBytes : 0;
    while (pos > floor && (count == 0 || newestFirst->size() < count)) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(pos - floor, kChunk));
        const ssize_t n = ReadAt(source.fd, buffer.data(), want, pos - want);
        if (n != static_cast<ssize_t>(want))
            return false;  // cut short under us, or unreadable
        m_bytesRead += want;
        pos -= want;
        for (std::size_t i = want; i-- > 0;) {
            const char c = buffer[i];
            if (c == '\n') {
                finish(false);
                if (count != 0 && newestFirst->size() >= count)
                    return true;
                continue;
            }
            if (dropping)
                continue;
            if (line.size() >= kMaxLineBytes) {
                dropping = true;
                std::string().swap(line);
                continue;
            }
            line.push_back(c);
        }
    }
    if (pos == 0)
        finish(true);  // the first line starts at the file's start
    return true;
}

std::vector<HistoryEvent> CHistoryReader::Last(std::size_t count, uint64_t maxBytes) {
    std::vector<HistoryEvent> newestFirst;
    for (auto source = m_sources.rbegin(); source != m_sources.rend(); ++source) {
        if (newestFirst.size() >= count)
            break;
        ReadBack(*source, count, maxBytes, &newestFirst);
    }
    return {newestFirst.rbegin(), newestFirst.rend()};
}

base::Result<void> CHistoryReader::ForEach(const std::function<void(const HistoryEvent&)>& take) {
    HistoryEvent event;
    return ForEachLine([&](std::string_view line) {
        if (history::ParseLineInto(line, &event))
            take(event);
    });
}

base::Result<void> CHistoryReader::ForEachLine(const std::function<void(std::string_view)>& take) {
    std::vector<char> buffer(kChunk);
    for (Source& source : m_sources) {
        if (source.fd < 0)
            continue;
        std::string partial;
        bool dropping = false;
        LineSplitter split{partial, dropping};
        for (uint64_t at = 0; at < source.size;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<uint64_t>(source.size - at, kChunk));
            const ssize_t n = ReadAt(source.fd, buffer.data(), want, at);
            if (n < 0)
                return Why("Cannot read", source.path);
            if (n == 0)
                return Fail(FailureKind::kLost,
                            "Cannot read " + source.path + ": it was cut short");
            m_bytesRead += static_cast<uint64_t>(n);
            at += static_cast<uint64_t>(n);
            split.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), take);
        }
    }
    return {};
}

CHistoryReader::End CHistoryReader::CurrentEnd() const {
    End end;
    if (m_sources.empty())
        return end;
    // The file, or the newest old one when there is none.
    const Source& source = m_sources.back().fd >= 0 || m_sources.size() < 2
                               ? m_sources.back()
                               : m_sources[m_sources.size() - 2];
    if (source.fd < 0)
        return end;
    end.exists = true;
    end.dev = source.dev;
    end.ino = source.ino;
    end.size = source.size;
    if (source.tornKnown) {
        end.torn = source.torn;
        end.tornTooLong = source.tornTooLong;
    } else {
        // Not read back this far: what follows the last line end is read now,
        // at most a line's worth.
        const uint64_t from = source.size > kMaxLineBytes + 1 ? source.size - kMaxLineBytes - 1 : 0;
        std::string tail(static_cast<std::size_t>(source.size - from), '\0');
        const ssize_t n = ReadAt(source.fd, tail.data(), tail.size(), from);
        tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        const std::size_t lf = tail.rfind('\n');
        if (lf != std::string::npos)
            end.torn = tail.substr(lf + 1);
        else if (from == 0)
            end.torn = tail;
        else
            end.tornTooLong = true;
    }
    return end;
}

CHistoryFollower::Update CHistoryFollower::Reset() {
    Update update;
    update.reset = true;
    CHistoryReader reader;
    const base::Result<bool> opened = reader.Open(m_path);
    // A file that is there but cannot be read is there.
    update.exists = !opened || opened.Value();
    if (!opened)
        update.read = opened.Error();
    update.events = reader.Last(m_keep + 1, kReadOnBytes);
    if (update.events.size() > m_keep) {
        update.cut = true;
        update.events.erase(update.events.begin());
    }
    const CHistoryReader::End end = reader.CurrentEnd();
    m_bytesRead += reader.BytesRead();
    m_started = true;
    m_following = end.exists;
    m_dev = end.dev;
    m_ino = end.ino;
    m_offset = end.size;
    m_partial = end.torn;
    m_dropping = end.tornTooLong;
    return update;
}

// Reads [from, to) of the file on from where the last look ended.
base::Result<void> CHistoryFollower::ReadOn(int fd, uint64_t from, uint64_t to,
                                            std::vector<HistoryEvent>* events) {
    std::vector<char> buffer(kChunk);
    LineSplitter split{m_partial, m_dropping};
    for (uint64_t at = from; at < to;) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(to - at, kChunk));
        const ssize_t n = ReadAt(fd, buffer.data(), want, at);
        if (n < 0)
            return Why("Cannot read", m_path);
        if (n == 0)
            break;
        m_bytesRead += static_cast<uint64_t>(n);
        at += static_cast<uint64_t>(n);
        m_offset = at;
        split.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                   [&](std::string_view line) {
                       if (std::optional<HistoryEvent> event = history::ParseLine(line)) {
                           events->push_back(std::move(*event));
                           if (events->size() > m_keep)
                               events->erase(events->begin());
                       }
                   });
    }
    return {};
}

CHistoryFollower::Update CHistoryFollower::Poll() {
    if (!m_started)
        return Reset();
    Update update;
    struct stat st {};
    const base::Result<int> opened = OpenForReading(m_path, &st);
    if (!opened)
        update.read = opened.Error();
    const int fd = FdOf(opened);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};
    const bool same = fd >= 0 && m_following && st.st_dev == m_dev && st.st_ino == m_ino;
    if (same) {
        update.exists = true;
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size < m_offset || size - m_offset > kReadOnBytes)
            return Reset();  // cut short, or grown past what is worth reading on
        KeepFailure(ReadOn(fd, m_offset, size, &update.events), &update.read);
        return update;
    }
    if (fd < 0 && !update.read) {
        update.exists = true;  // there, but not readable: said, and looked at again
        return update;
    }
    if (!m_following)
        return Reset();  // there was none: whatever is there now is read afresh
    // Renamed by a rotation: the rest of the old file, then the new one.
    {
        struct stat old {};
        const int oldFd = FdOf(OpenForReading(m_path + ".1", &old));
        Closer oldCloser{oldFd};
        if (oldFd < 0 || old.st_dev != m_dev || old.st_ino != m_ino ||
            static_cast<uint64_t>(old.st_size) < m_offset ||
            static_cast<uint64_t>(old.st_size) - m_offset > kReadOnBytes)
            return Reset();  // replaced by another file: start again
        KeepFailure(ReadOn(oldFd, m_offset, static_cast<uint64_t>(old.st_size), &update.events),
                    &update.read);
    }
    update.exists = true;
    if (fd < 0)
        return update;  // the new file is not there yet: the old one is followed meanwhile
    if (static_cast<uint64_t>(st.st_size) > kReadOnBytes)
        return Reset();
    m_following = true;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_offset = 0;
    m_partial.clear();
    m_dropping = false;
    KeepFailure(ReadOn(fd, 0, static_cast<uint64_t>(st.st_size), &update.events), &update.read);
    return update;
}
