#pragma once

#include <string>

// What the command line asked for.
struct LumidoOptions {
    bool headless = false;
    bool verbose = false;
    // Run the monitor on the built-in simulated modem instead of the configured port.
    bool simulate = false;
    // With simulate: whether the simulated line has voice mail waiting (no dial tone).
    bool simulateVoiceMail = false;
};
