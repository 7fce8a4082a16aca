#pragma once

#include "app/Options.h"

class QApplication;

// Runs the desktop program: the monitor first, then the main window, until the
// main window is closed. Returns the exit code.
int RunDesktop(QApplication& app, const LumidoOptions& options);
