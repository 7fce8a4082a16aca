#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// A modem side that never stops talking: writes line noise into the master
// of the pseudo-terminal whose slave is `slavePath`, as fast as the
// pseudo-terminal takes it, from a thread of its own. The master is looked
// up among this process's descriptors (the simulated modem that owns it
// runs in this process) and duplicated, so the modem goes on answering.
class CPtyFlood {
  public:
    explicit CPtyFlood(const std::string& slavePath);
    ~CPtyFlood();
    CPtyFlood(const CPtyFlood&) = delete;
    CPtyFlood& operator=(const CPtyFlood&) = delete;

    // False when no master of that slave is open in this process.
    bool Ok() const { return m_master >= 0; }
    // A trickle instead of a flood: this many bytes a second, in a small
    // piece every 10 ms (0, the default: as fast as it goes). Before Start().
    void SetRate(uint64_t bytesPerSecond) { m_rate = bytesPerSecond; }
    void Start();
    // Returns once the last write has ended: nothing more arrives after it.
    void Stop();
    // Bytes that went into the pseudo-terminal since the first Start().
    uint64_t Written() const { return m_written; }

  private:
    void Run();
    void Trickle(const char* noise);

    int m_master = -1;
    uint64_t m_rate = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_written{0};
    std::thread m_thread;
};
