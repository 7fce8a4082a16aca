#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "args/Options.h"

// The program's command line, read before any application object exists, so
// that the headless monitor and the clients never need a display.
struct CommandLine {
    enum class Action {
        Run,      // run as the options say
        Help,     // print UsageText() and exit 0
        Version,  // print VersionText() and exit 0
        Error,    // print `error` and a hint to --help and exit 2
    };
    Action action = Action::Run;
    LumidoOptions options;
    std::string error;
};

// The arguments after the program's name. Plain arguments (a file name that a
// desktop passes along) are ignored, and so are the window system's own
// options, which the application object takes.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();
std::string VersionText();
// What both programs print for Action::Error: `error` and the hint to --help.
std::string ErrorText(const std::string& error);

// --history[=N|all]: how many events to show; 0 is all of them. Nothing
// when the text is neither a positive number nor "all".
std::optional<std::size_t> ParseHistoryCount(const std::string& text);
