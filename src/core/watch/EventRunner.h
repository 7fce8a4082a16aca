#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs the OnEvent program once for each event handed to it, on a thread of
// its own: Post only queues, so the line's thread never waits for a
// program. Each run gets /dev/null as standard input, a pipe as standard
// output and error, no other descriptor of ours, the signals at their
// defaults and a process group of its own, which is killed when the run
// outlasts its time limit; every run is reaped. At most kMaxRunning run at
// once; more wait in order, up to kQueueLimit, and what comes beyond is
// dropped.
//
// What a run wrote is said afterwards, a line per notice marked as the
// program's, its first kOutputLimit bytes only. A run that cannot start or
// does not end well is said once per cause (until a run ends well) and
// handed to `failed` every time.
class CEventRunner {
  public:
    static constexpr std::size_t kMaxRunning = 4;
    static constexpr std::size_t kQueueLimit = 64;
    static constexpr std::size_t kOutputLimit = 4096;
    // At the close, running programs get this long (or what is left of
    // their own limit) before they are killed; queued events are dropped.
    static constexpr std::chrono::seconds kCloseGrace{5};

    using Notice = std::function<void(const std::string& text)>;
    // cause: "missing", "not-executable", "failed", "killed" or "dropped";
    // event: the kind of the event the run was for; detail: one sentence.
    using Failed = std::function<void(const std::string& cause, const std::string& event,
                                      const std::string& detail)>;

    // Both callbacks are called on the runner's thread.
    CEventRunner(std::vector<std::string> argv, std::chrono::milliseconds timeout, Notice notice,
                 Failed failed);
    // Drops what is queued, gives running programs kCloseGrace (counted from
    // BeginClose when it came first), reaps them.
    ~CEventRunner();
    CEventRunner(const CEventRunner&) = delete;
    CEventRunner& operator=(const CEventRunner&) = delete;

    // Queues a run for the event `kind` with these LUMIDO_ variables.
    void Post(const std::string& kind, std::vector<std::string> eventEnv);

    // The monitor begins to close: what is queued is dropped, nothing more
    // is taken, and the running programs' grace starts now, so that it runs
    // while the modem is reset rather than after it. Returns at once.
    void BeginClose();

    struct Counts {
        std::size_t started = 0;  // spawned
        std::size_t ended = 0;    // reaped, or never started
        std::size_t dropped = 0;  // the queue was full
    };
    Counts Tally() const;
    // For the bench and the tests: waits until every event posted so far
    // has ended or was dropped, at most `patience`. False when it has not.
    bool WaitIdle(std::chrono::milliseconds patience) const;

  private:
    struct Job {
        std::string kind;
        std::vector<std::string> env;
    };
    struct Run {
        pid_t pid = -1;
        int pidfd = -1;
        int out = -1;
        std::string kind;
        std::string output;
        std::size_t cut = 0;  // bytes beyond kOutputLimit
        std::chrono::steady_clock::time_point deadline;
        bool killed = false;
        bool atClose = false;  // killed because the monitor closed
    };

    void Loop();
    void Start(Job job);
    void ReadOutput(Run& run);
    void Finish(Run& run);
    // A run is over (or never began).
    void Ended();
    void Fail(const std::string& cause, const std::string& kind, const std::string& detail);
    void Wake();

    std::vector<std::string> m_argv;
    std::chrono::milliseconds m_timeout;
    Notice m_notice;
    Failed m_failed;
    std::vector<std::string> m_inherited;
    int m_wake = -1;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::vector<std::string> m_droppedKinds;  // not yet said nor kept
    bool m_stopping = false;
    std::size_t m_posted = 0;
    Counts m_counts;

    // The runner's thread alone.
    std::vector<Run> m_running;
    std::map<std::string, bool> m_causeSaid;
    bool m_overflowSaid = false;

    std::thread m_thread;
};
