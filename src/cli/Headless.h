#pragma once

#include "args/Options.h"

class QCoreApplication;

// The monitor without any window, until SIGTERM or SIGINT closes it. Returns
// the exit code.
int RunHeadless(QCoreApplication& app, const LumidoOptions& options);
