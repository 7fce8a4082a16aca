#include "watch/History.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
    return name.empty() || name == "P" || name == "O" ? number : number + " (" + name + ")";
}

std::string ProbeDetails(const HistoryEvent& e) {
    return e.Field("result") == "voicemail" ? "no dial tone: voice mail waiting" : "dial tone";
}

std::string PageDetails(const HistoryEvent& e) {
    std::string text = Quoted(e.Field("text"));
    if (e.Field("sent") == "no")
        return text + " not sent (Call Minder Only, the line has its dial tone)";
    return text + " dialled " + e.Field("dial") +
           (e.Field("pin") == "missing" ? " (without the calling-card PIN)" : "");
}

std::string ResultDetails(const HistoryEvent& e) {
    const std::string code = e.Field("code");
    std::string text = code.empty() ? "no answer before the hang-up" : code;
    text += e.Field("delivered") == "yes" ? ", delivered" : ", not delivered";
    text += " (attempt " + e.Field("attempt") + ")";
    if (e.Field("retry") == "yes")
        text += ", dialled again";
    return text;
}

std::string DetailText(const HistoryEvent& e) {
    return e.Field("detail");
}

struct Kind {
    std::string_view kind;
    std::string_view label;
    std::string (*details)(const HistoryEvent&);
};

// One row per kind; a kind not in the table is shown by its name and fields.
constexpr std::array kKinds{
    Kind{kCall, "Call", CallDetails},         Kind{kProbe, "Probe", ProbeDetails},
    Kind{kPage, "Page", PageDetails},         Kind{kTestDial, "Test Dial", PageDetails},
    Kind{kPortLost, "Port lost", DetailText}, Kind{kPortReopened, "Port reopened", DetailText},
    Kind{kResult, "Result", ResultDetails},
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

std::optional<HistoryEvent> ParseLine(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        parts.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
        if (tab == std::string_view::npos)
            break;
        from = tab + 1;
    }
    if (parts.size() < 2 || !IsStamp(parts[0]) || parts[1].empty())
        return std::nullopt;
    HistoryEvent event{std::string(parts[0]), std::string(parts[1]), {}};
    for (std::size_t i = 2; i < parts.size(); ++i) {
        const std::size_t eq = parts[i].find('=');
        if (eq == std::string_view::npos || eq == 0)
            return std::nullopt;
        event.fields.emplace_back(parts[i].substr(0, eq), parts[i].substr(eq + 1));
    }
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
    return std::string(k ? k->label : kind);
}

std::string Details(const HistoryEvent& event) {
    if (const Kind* k = FindKind(event.kind))
        return k->details(event);
    std::string text;
    for (const auto& [key, value] : event.fields)
        text += (text.empty() ? "" : " ") + key + "=" + value;
    return text;
}

std::string FormatTable(const std::vector<HistoryEvent>& events) {
    std::size_t width = std::string_view("Event").size();
    for (const HistoryEvent& e : events)
        width = std::max(width, KindLabel(e.kind).size());
    auto row = [width](std::string_view when, std::string_view label, std::string_view details) {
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
    };
    std::string table = row("Time", "Event", "Details");
    for (const HistoryEvent& e : events)
        table += row(e.when, KindLabel(e.kind), Details(e));
    return table;
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string DefaultPath() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.local/state";
    }
    return base + "/lumido/history";
}

}  // namespace history

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string Why(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Makes the folder and every missing one above it, 0700. A folder that was
// there already is tightened only when it is the history's own, "lumido"
// (one an older version or a loose umask left open): any other one, such as
// the temporary folder that a history path was given in, belongs to others
// as well and keeps its mode.
bool MakeFolder(const std::string& folder, std::string* error) {
    std::size_t from = 1;
    bool made = false;
    for (;;) {
        const std::size_t slash = folder.find('/', from);
        const std::string part = folder.substr(0, slash);
        if (!part.empty()) {
            made = ::mkdir(part.c_str(), kFolderMode) == 0;
            if (!made && errno != EEXIST) {
                *error = Why("Cannot make the folder", part);
                return false;
            }
        }
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        *error = Why("Cannot use the folder", folder);
        return false;
    }
    const std::size_t slash = folder.find_last_of('/');
    const bool ours = made || folder.substr(slash == std::string::npos ? 0 : slash + 1) == "lumido";
    if (ours && (st.st_mode & 0777) != kFolderMode && st.st_uid == ::getuid())
        ::chmod(folder.c_str(), kFolderMode);
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ReadWhole(const std::string& path, std::string* text, bool* exists, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *exists = errno != ENOENT;
        if (*exists)
            *error = Why("Cannot read", path);
        return !*exists;
    }
    *exists = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = Why("Cannot read", path);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

bool CHistoryFile::Append(const HistoryEvent& event, std::string* error) {
    std::string ignored;
    if (!error)
        error = &ignored;
    const std::size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolder(m_path.substr(0, slash), error))
        return false;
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
        if (fd < 0) {
            *error = Why("Cannot open", m_path);
            return false;
        }
        ::flock(fd, LOCK_EX);
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd, &mine) != 0 || ::stat(m_path.c_str(), &named) != 0 ||
            !SameFile(mine, named)) {
            ::close(fd);  // renamed away since it was opened
            continue;
        }
        if (static_cast<std::size_t>(mine.st_size) >= m_rotateBytes) {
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
            *error = Why("Cannot write", m_path);
            return false;
        }
        return true;
    }
    *error = "Cannot write " + m_path + ": it keeps being renamed";
    return false;
}

bool CHistoryFile::ReadLast(const std::string& path, std::size_t count,
                            std::vector<HistoryEvent>* events, std::string* error) {
    std::string ignored;
    if (!error)
        error = &ignored;
    events->clear();
    bool anyExists = false;
    for (const std::string& file : {path + ".1", path}) {
        std::string text;
        bool exists = false;
        const bool read = ReadWhole(file, &text, &exists, error);
        anyExists = anyExists || exists;
        if (!read)
            continue;  // unreadable: what the other file holds is still shown
        for (HistoryEvent& e : history::ParseText(text))
            events->push_back(std::move(e));
    }
    if (count > 0 && events->size() > count)
        events->erase(events->begin(), events->end() - static_cast<std::ptrdiff_t>(count));
    return anyExists;
}
