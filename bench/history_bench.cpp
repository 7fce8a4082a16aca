// Prints what reading a large history costs: `lumido --history=3`, `lumido
// --history=all`, `lumido --history --from 5551234` and the History window
// (offscreen) opening it, each in a process of its own, on history files of
// 1 MiB, 100 MiB and 1 GiB made in a temporary folder (and removed after):
// wall time, CPU time and peak memory (the child's maximum resident size,
// from its rusage). Beside them, two anchors that read the same file as
// plain text: an awk printing three fields of every line (for
// --history=all) and grep piped to tail (for --from), and how many times
// their wall time Lumido takes.
//
//   history_bench --lumido PATH [--max-mib N]
//   history_bench --window PATH     (the window's child: opens it and quits)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/HistoryWnd.h"
#include "watch/History.h"

namespace {

// The anchors, run by /bin/sh with the file as $1.
constexpr const char* kAwk = "awk -F '\\t' '{ print $1, $2, $3 }' \"$1\"";
constexpr const char* kGrep = "grep 5551234 \"$1\" | tail -n 20";

// About a MiB of events of every kind, written again and again.
std::string Block() {
    std::string block;
    // Each turn adds four events, and the loop stops at the first turn that reaches 1 MiB, so the
    // block ends on a whole event and may be slightly larger.
    for (int i = 0; block.size() < (1u << 20); ++i) {
        char when[32];
        // The remainders keep each part in range: i = 30 gives day 03 and 06:30:30.
        std::snprintf(when, sizeof when, "2026-12-%02d %02d:%02d:%02d", 1 + i % 28, i % 24, i % 60,
                      (i * 7) % 60);
        const std::string number = std::to_string(5550000 + i % 10000);
        block +=
            history::FormatLine({when, history::kCall, {{"number", number}, {"name", "ALICE"}}});
        block += history::FormatLine({when, history::kProbe, {{"result", "voicemail"}}});
        block += history::FormatLine({when,
                                      history::kPage,
                                      {{"text", "[-] [14 05] " + number},
                                       {"dial", "ATM1DT[PIN]5550100,,*4"},
                                       {"sent", "yes"}}});
        block += history::FormatLine(
            {when, history::kResult, {{"code", "OK"}, {"delivered", "yes"}, {"attempt", "1"}}});
    }
    return block;
}

void WriteHistory(const std::string& path, uint64_t bytes) {
    const std::string block = Block();
    // Truncating replaces the file of the size before, along with the event that the window's
    // child appended to it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Whole blocks only, so the file ends on a complete line and may pass `bytes` by less than one
    // block.
    for (uint64_t written = 0; written < bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

struct Cost {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKb = 0;
};

// Runs args[0] as a child and waits for it. The wall time starts before the fork, so process
// creation and loading are part of it. A failed fork or wait, a signal or an exit status other
// than 0 leaves ok false, which Text() prints as "failed".
Cost Run(const std::vector<std::string>& args, const std::string& stateHome) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Standard output is thrown away, but standard error stays open, and that is where the
        // window's child reports its counts.
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null)
            ::dup2(fileno(null), STDOUT_FILENO);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv() searches no PATH, so args[0] has to be a path. If it fails, _exit() leaves
        // without flushing the copy of the parent's buffered table text, which would otherwise be
        // printed twice.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Cost cost;
    int status = 0;
    // wait4() gives the usage of this one child. getrusage() for all children would add up the CPU
    // times and keep the largest peak so far, so a small reader after a big one would show the big
    // one's memory.
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return cost;
    cost.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives this in kB, which is why Text() divides by 1024 for MB.
    cost.peakKb = usage.ru_maxrss;
    return cost;
}

std::string Text(const Cost& c) {
    if (!c.ok)
        return "failed";
    char text[96];
    std::snprintf(text, sizeof text, "%7.2f s  %7.2f s CPU  %8.1f MB", c.wallSeconds, c.cpuSeconds,
                  double(c.peakKb) / 1024.0);
    return text;
}

// The window's child: opens the History window on the file, shows it, and
// quits once its first look is done; says how many events it shows.
int Window(int argc, char** argv, const std::string& path) {
    QApplication app(argc, argv);
    CHistoryWnd window(path);
    window.show();
    QApplication::processEvents();
    // Taken before the event is appended, so that the difference printed below is what the second
    // look alone read.
    const uint64_t opened = window.BytesRead();
    const int shown = window.Events()->topLevelItemCount();
    // One event appended: the next look reads that line, not the file.
    std::ofstream(path, std::ios::app)
        << history::FormatLine({"2026-12-31 23:59:59", history::kCall, {{"number", "5551234"}}});
    // The temporary stream above closes at the end of its statement, so the new line is in the
    // file before this look.
    window.Refresh();
    std::fprintf(stderr,
                 "history_bench: the window shows %d events, read %llu bytes to open and %llu "
                 "for the next line\n",
                 shown, static_cast<unsigned long long>(opened),
                 static_cast<unsigned long long>(window.BytesRead() - opened));
    // The parent sees this as the exit status: a window without events makes the row "failed".
    return shown > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lumido;
    uint64_t maxMib = 1024;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--window" && i + 1 < argc)
            return Window(argc, argv, argv[i + 1]);
        if (arg == "--lumido" && i + 1 < argc)
            lumido = argv[++i];
        else if (arg == "--max-mib" && i + 1 < argc)
            maxMib = std::strtoull(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "Usage: history_bench --lumido PATH [--max-mib N]\n");
            return 2;
        }
    }
    if (lumido.empty()) {
        std::fprintf(stderr, "Usage: history_bench --lumido PATH [--max-mib N]\n");
        return 2;
    }
    char work[] = "/tmp/lumido-history-bench.XXXXXX";
    if (!::mkdtemp(work)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string path = std::string(work) + "/lumido/history";
    std::filesystem::create_directories(std::string(work) + "/lumido");

    std::printf("%-10s  %-36s  %s\n", "History", "Reader", "Wall, CPU and peak memory");
    for (const uint64_t mib : {uint64_t{1}, uint64_t{100}, uint64_t{1024}}) {
        if (mib > maxMib)
            continue;
        std::fprintf(stderr, "history_bench: writing %llu MiB of history\n",
                     static_cast<unsigned long long>(mib));
        WriteHistory(path, mib << 20);
        const std::string size = std::to_string(mib) + " MiB";
        const struct {
            const char* what;
            std::vector<std::string> args;
            int anchor;  // the row whose wall time this one is set against, or -1
        } readers[] = {
            {"lumido --history=3", {lumido, "--history=3"}, -1},
            {"awk printing three fields", {"/bin/sh", "-c", kAwk, "sh", path}, -1},
            {"lumido --history=all (to /dev/null)", {lumido, "--history=all"}, 1},
            {"grep 5551234 | tail -n 20", {"/bin/sh", "-c", kGrep, "sh", path}, -1},
            {"lumido --history --from 5551234", {lumido, "--history", "--from", "5551234"}, 3},
            {"History window opening (offscreen)", {self, "--window", path}, -1},
        };
        std::vector<Cost> costs;
        for (const auto& r : readers) {
            costs.push_back(Run(r.args, work));
            std::string ratio;
            if (r.anchor >= 0 && costs.back().ok && costs[r.anchor].ok) {
                char text[48];
                std::snprintf(text, sizeof text, "  x%.2f of the %s",
                              costs.back().wallSeconds / costs[r.anchor].wallSeconds,
                              r.anchor == 1 ? "awk" : "grep | tail");
                ratio = text;
            }
            std::printf("%-10s  %-36s  %s%s\n", size.c_str(), r.what, Text(costs.back()).c_str(),
                        ratio.c_str());
            std::fflush(stdout);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
