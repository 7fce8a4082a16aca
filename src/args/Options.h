#pragma once

#include <cstddef>
#include <optional>
#include <string>

// What the command line asked for.
struct LumidoOptions {
    // The monitor without any window: status lines on standard output.
    bool headless = false;
    // Also show every modem exchange (the PIN masked).
    bool verbose = false;
    // Run the monitor on the built-in simulated modem instead of the configured port.
    bool simulate = false;
    // With simulate: whether the simulated line has voice mail waiting (no dial tone).
    bool simulateVoiceMail = false;
    // Open the configured port once, ask the modem a few questions, report and exit.
    bool check = false;
    // Send this command to the running monitor and exit (--test-dial sends 1025).
    std::optional<int> sendCommand;
    // Print the last events of the history and exit (0: all of them).
    std::optional<std::size_t> history;
    // With history: only the events of the callers these patterns match.
    std::optional<std::string> historyFrom;
};
