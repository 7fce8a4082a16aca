#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the kernel says about a running process, read from /proc.
namespace procstats {

struct ThreadStats {
    pid_t tid = 0;
    std::string name;          // the thread's name (comm)
    char state = '?';          // R, S, D, ...
    uint64_t runNs = 0;        // time on a CPU (schedstat), 0 when the kernel keeps none
    uint64_t voluntary = 0;    // went to sleep, to be woken later
    uint64_t involuntary = 0;  // preempted while it still had work
};

struct ProcessStats {
    double cpuSeconds = 0;  // user + system of the whole process, /proc/<pid>/stat
    std::vector<ThreadStats> threads;

    uint64_t RunNs() const;
    // CPU time between two samples, over the threads that are in both: a
    // thread that ended takes its own count with it.
    static uint64_t RunNsBetween(const ProcessStats& before, const ProcessStats& after);
    // Switches summed over the threads that are in both samples, so that a
    // thread that came or went in between does not count its whole life.
    static void Switches(const ProcessStats& before, const ProcessStats& after, uint64_t* voluntary,
                         uint64_t* involuntary);
    // Threads of `before` that are gone from `after`, and new ones.
    static void Churn(const ProcessStats& before, const ProcessStats& after,
                      std::vector<std::string>* ended, std::vector<std::string>* started);
    bool AllAsleep() const;
};

// Nothing when the process is gone.
std::optional<ProcessStats> Read(pid_t pid);

// A field of /proc/<pid>/status in kB (VmHWM, VmRSS); nothing when missing.
std::optional<long> StatusKb(pid_t pid, const std::string& field);

// Resident kB of each mapped file from /proc/<pid>/smaps, by path; memory
// that belongs to no file is under "".
std::map<std::string, long> RssByFile(pid_t pid);

// Splits the text of a /proc/<pid>/stat file after the command name, which
// may itself hold blanks and parentheses: the result starts with the state.
std::vector<std::string> StatFieldsAfterName(const std::string& statText);

}  // namespace procstats
