#pragma once

#include <string>

#include "args/Options.h"

class QApplication;

// Whether the window system can be reached, decided from the environment and
// the toolkit's own options before the application object is made: the
// toolkit ends the process when it cannot connect. Empty when it can, else
// the line that says why not.
std::string NoDisplayMessage(int argc, char** argv);

// Makes the application object. A platform that still fails to connect
// (a display that is set but does not answer) ends the process with exit
// status 1 and the same kind of line instead of the toolkit's abort.
class DisplayGuard {
  public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

// Runs the desktop program: the monitor first, then the main window, until the
// main window is closed. Returns the exit code.
int RunDesktop(QApplication& app, const LumidoOptions& options);
