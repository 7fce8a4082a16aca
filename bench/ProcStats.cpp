/*
 * Takes samples of a process from /proc and computes differences between two of them. Read()
 * builds one sample, with the CPU time of the process and an entry for each thread it lists; the
 * comparing methods pair threads by tid, as threads may come and go in between. Nothing is kept
 * between calls, so the caller holds the samples. Process files can vanish at any moment: a
 * missing process gives an empty result, a missing thread file leaves that field at its default.
 */
#include "ProcStats.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace procstats {

namespace {

std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives 0 for a missing field. The newline in the key ties the name to the start of a line, so
// "voluntary_ctxt_switches" does not match inside "nonvoluntary_ctxt_switches"; the one put before
// the text lets the first line match too.
uint64_t StatusNumber(const std::string& status, const std::string& field) {
    const std::string key = "\n" + field + ":";
    const std::size_t at = ("\n" + status).find(key);
    if (at == std::string::npos)
        return 0;
    // `at` counts the added newline, hence the -1. For "A:\t5" and field "A" the key has 3
    // characters and at is 0, so reading starts at offset 2, right after the colon. strtoull()
    // skips the tab and stops before a unit such as "kB".
    return std::strtoull(status.c_str() + at + key.size() - 1, nullptr, 10);
}

}  // namespace

std::vector<std::string> StatFieldsAfterName(const std::string& statText) {
    std::vector<std::string> fields;
    // The last parenthesis ends the name: "7 (a) b) S 1" gives "S" and "1".
    const std::size_t close = statText.rfind(')');
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(statText.substr(close + 1));
    std::string field;
    while (rest >> field)
        fields.push_back(field);
    return fields;
}

uint64_t ProcessStats::RunNs() const {
    uint64_t sum = 0;
    for (const ThreadStats& t : threads)
        sum += t.runNs;
    return sum;
}

uint64_t ProcessStats::RunNsBetween(const ProcessStats& before, const ProcessStats& after) {
    uint64_t sum = 0;
    for (const ThreadStats& t : after.threads) {
        for (const ThreadStats& old : before.threads) {
            // A smaller count under the same tid cannot be the same thread going on; subtracting
            // it would wrap the unsigned sum.
            if (old.tid == t.tid && t.runNs >= old.runNs)
                sum += t.runNs - old.runNs;
        }
    }
    return sum;
}

bool ProcessStats::AllAsleep() const {
    // No threads means nothing is known, which must not pass for sleep.
    if (threads.empty())
        return false;
    for (const ThreadStats& t : threads) {
        if (t.state != 'S' && t.state != 'I')
            return false;
    }
    return true;
}

void ProcessStats::Switches(const ProcessStats& before, const ProcessStats& after,
                            uint64_t* voluntary, uint64_t* involuntary) {
    // The map points into before.threads, which stays unchanged while it is used.
    std::map<pid_t, const ThreadStats*> old;
    for (const ThreadStats& t : before.threads)
        old[t.tid] = &t;
    *voluntary = 0;
    *involuntary = 0;
    for (const ThreadStats& t : after.threads) {
        const auto it = old.find(t.tid);
        if (it == old.end())
            continue;
        *voluntary += t.voluntary - it->second->voluntary;
        *involuntary += t.involuntary - it->second->involuntary;
    }
}

void ProcessStats::Churn(const ProcessStats& before, const ProcessStats& after,
                         std::vector<std::string>* ended, std::vector<std::string>* started) {
    auto has = [](const ProcessStats& s, pid_t tid) {
        for (const ThreadStats& t : s.threads) {
            if (t.tid == tid)
                return true;
        }
        return false;
    };
    ended->clear();
    started->clear();
    for (const ThreadStats& t : before.threads) {
        if (!has(after, t.tid))
            ended->push_back(t.name);
    }
    for (const ThreadStats& t : after.threads) {
        if (!has(before, t.tid))
            started->push_back(t.name);
    }
}

std::optional<ProcessStats> Read(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::optional<std::string> stat = ReadText(base + "/stat");
    if (!stat)
        return std::nullopt;
    const std::vector<std::string> fields = StatFieldsAfterName(*stat);
    // After the name: state is field 3 of the file, utime 14 and stime 15.
    if (fields.size() < 13 || fields[0] == "Z")
        return std::nullopt;
    ProcessStats stats;
    // Clock ticks per second. fields[0] is field 3 of the file, so fields[11] is field 14. At 100
    // ticks a second, 150 and 50 ticks make 2.0 s.
    const double tick = double(::sysconf(_SC_CLK_TCK));
    stats.cpuSeconds =
        (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) /
        tick;

    DIR* dir = ::opendir((base + "/task").c_str());
    if (!dir)
        return std::nullopt;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string task = base + "/task/" + entry->d_name;
        // A thread that ends after it was listed is still added, with state '?', which keeps
        // AllAsleep() false for this sample.
        ThreadStats t;
        t.tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (const auto text = ReadText(task + "/stat")) {
            const std::vector<std::string> f = StatFieldsAfterName(*text);
            if (!f.empty())
                t.state = f[0][0];
        }
        if (const auto text = ReadText(task + "/comm"))
            t.name = text->substr(0, text->find('\n'));
        // The first number of schedstat is the time on a CPU in nanoseconds; the conversion stops
        // at the blank after it.
        if (const auto text = ReadText(task + "/schedstat"))
            t.runNs = std::strtoull(text->c_str(), nullptr, 10);
        if (const auto text = ReadText(task + "/status")) {
            t.voluntary = StatusNumber(*text, "voluntary_ctxt_switches");
            t.involuntary = StatusNumber(*text, "nonvoluntary_ctxt_switches");
        }
        stats.threads.push_back(t);
    }
    ::closedir(dir);
    return stats;
}

std::map<std::string, long> RssByFile(pid_t pid) {
    std::map<std::string, long> rss;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            // The Rss line follows the first line of its mapping, so it belongs to `current`. A
            // library has several mappings, which add up under one path.
            rss[current] += std::strtol(line.c_str() + 4, nullptr, 10);
            continue;
        }
        // A mapping's first line: range, permissions, offset, device, inode, path.
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        // Detail lines such as "Size: 4 kB" have too few words; "VmFlags: rd wr mr mw" has enough,
        // and is turned away by its first word.
        if (!(fields >> range >> perms >> offset >> device >> inode) ||
            range.find('-') == std::string::npos || range.back() == ':')
            continue;
        // Takes the rest of the line, so a path with blanks stays whole.
        std::getline(fields >> std::ws, path);
        current = path.empty() || path[0] == '[' ? std::string() : path;
    }
    return rss;
}

std::optional<long> StatusKb(pid_t pid, const std::string& field) {
    const std::optional<std::string> status = ReadText("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return std::nullopt;
    // StatusNumber() cannot tell a missing field from a zero, so its presence is checked first.
    const std::string key = "\n" + field + ":";
    if (("\n" + *status).find(key) == std::string::npos)
        return std::nullopt;
    return static_cast<long>(StatusNumber(*status, field));
}

}  // namespace procstats
