#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using SteadyTime = std::chrono::steady_clock::time_point;

// A program started for measuring: its standard output arrives through a
// pipe, line by line, each line stamped with the moment it was read.
class CChild {
  public:
    struct Line {
        SteadyTime time;
        std::string text;
    };

    CChild() = default;
    ~CChild();

    // Before Start(): standard output goes to a pseudo-terminal instead of a
    // pipe, so the program draws what it draws only on a terminal; a carriage
    // return then ends a line too, and the erase-line sequence is taken out.
    void UseTerminal() { m_terminal = true; }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // Starts argv[0] (a path) with these variables added to the environment;
    // its standard error goes to `errorLog`. `started` is the moment just
    // before the process was made.
    bool Start(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& environment, const std::string& errorLog,
               std::string* error);

    pid_t Pid() const { return m_pid; }
    SteadyTime Started() const { return m_started; }
    bool Running();

    // Reads output until a line for which `match` is true arrives or the
    // deadline passes. `wake` is another descriptor that ends the wait
    // early when it becomes readable (-1 for none); the call then returns
    // nothing and the caller looks again. Without `match` it only collects
    // output, leaving every line to a later match.
    std::optional<Line> WaitForLine(const std::function<bool(const std::string&)>& match,
                                    SteadyTime deadline, int wake = -1);
    const std::vector<Line>& Lines() const { return m_lines; }

    // SIGTERM, then SIGKILL when it has not ended within `grace`. True
    // when it ended by itself within the grace time.
    bool Stop(std::chrono::milliseconds grace);
    // Waits for the end of the process, at most until the deadline.
    bool WaitForExit(SteadyTime deadline);
    int ExitStatus() const { return m_status; }

  private:
    void ReadAvailable();

    pid_t m_pid = -1;
    int m_out = -1;
    int m_exitFd = -1;
    int m_status = 0;
    bool m_reaped = false;
    bool m_terminal = false;
    SteadyTime m_started{};
    std::string m_partial;
    std::vector<Line> m_lines;
    std::size_t m_matched = 0;  // lines before this one were already offered to a match
};

// Sleeps without spinning until the deadline.
void SleepUntil(SteadyTime deadline);
