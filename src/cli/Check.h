#pragma once

#include <ostream>

struct CheckOptions {
    // Check the built-in simulated modem instead of the configured port.
    bool simulate = false;
    // With simulate: the simulated line has no dial tone.
    bool simulateVoiceMail = false;
};

// lumido --check: opens the configured port once, as the monitor does, asks
// the modem a few questions and prints what it found, the verdict first and,
// when something is wrong, its first reason again on the last line.
// 0 when a modem answered, 1 otherwise. Before the questions, which take a
// while, `progress` (if given) is told so: the program gives its standard
// error when that is a terminal.
int RunCheck(std::ostream& out, const CheckOptions& options = {}, std::ostream* progress = nullptr);

// How long the questions take with an answering modem, as the progress line
// and the documents say it: the first 2 s of listening, the probe's 15 s
// with the clearing read before it and its hang-up, and the reset, each
// exchange with its reads of up to 4 s (37 s measured on the simulated
// modem).
inline constexpr const char* kCheckTakes = "about 40 seconds";
