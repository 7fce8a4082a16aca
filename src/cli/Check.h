#pragma once

#include <ostream>

// lumido --check: opens the configured port once, as the monitor does, asks
// the modem a few questions and prints what it found, the verdict first and,
// when something is wrong, its first reason again on the last line.
// 0 when a modem answered, 1 otherwise.
int RunCheck(std::ostream& out);
