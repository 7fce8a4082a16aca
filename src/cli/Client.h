#pragma once

#include "args/Options.h"

// Sends options.sendCommand to the running monitor and says how it went.
// 0 when the monitor took it; 1 when no monitor runs or it did not take it.
int RunClient(const LumidoOptions& options);
