// What a hundred events cost the OnEvent runner: a burst of 100 events
// handed over at once (as the line hands them over: Post only queues), each
// run with a trivial program. Prints the time the posting thread spent, the
// wall time until every run was reaped or dropped, how many ran and how
// many the queue dropped, and the peak resident memory before and after.
//
//   bench/onevent_bench [program [events]]    (default /bin/true, 100)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "watch/EventProgram.h"
#include "watch/EventRunner.h"

namespace {

long PeakKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : "/bin/true";
    const int events = argc > 2 ? std::atoi(argv[2]) : 100;
    const long before = PeakKiB();
    std::size_t said = 0;
    CEventRunner runner({program}, std::chrono::seconds(30),
                        [&said](const std::string&) { ++said; }, {});
    const HistoryEvent event{
        "", "result", {{"code", "NO CARRIER"}, {"delivered", "yes"}, {"attempt", "1"}}};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < events; ++i)
        runner.Post(event.kind, EventEnvironment(event, IsoLocalTime(std::time(nullptr))));
    const auto posted = std::chrono::steady_clock::now();
    if (!runner.WaitIdle(std::chrono::minutes(5))) {
        std::fprintf(stderr, "onevent_bench: the runs did not end within 5 minutes\n");
        return 1;
    }
    const auto done = std::chrono::steady_clock::now();
    const CEventRunner::Counts counts = runner.Tally();
    using us = std::chrono::microseconds;
    std::printf(
        "OnEvent %d events (%s): posting %lld us, all ended after %lld ms, "
        "%zu ran, %zu dropped, %zu notices; peak RSS %ld KiB before, %ld KiB after\n",
        events, program.c_str(),
        static_cast<long long>(std::chrono::duration_cast<us>(posted - start).count()),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(done - start).count()),
        counts.started, counts.dropped, said, before, PeakKiB());
    return 0;
}
