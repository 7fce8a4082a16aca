#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "modem/ModemCommands.h"

class CCommControl;

// The bounds of [Lumido] InitString: a handful of commands, each as long as a
// modem takes in one command line. One that is longer, has more commands or
// holds a control character (a CR in it would end the command early and
// send the rest as a command of its own) is sent not at all.
inline constexpr std::size_t kMaxInitCommands = 8;
inline constexpr std::size_t kMaxInitCommandLength = 60;

// The commands of an init string: split at "|", blanks around each trimmed,
// empty ones left out.
std::vector<std::string> SplitInitString(std::string_view initString);

// The commands of an init string within its bounds; out of them, a failure
// (kInvalid) with a sentence for the user.
base::Result<std::vector<std::string>> CheckInitString(std::string_view initString);

struct InitStringOutcome {
    // The commands that the modem answered with ERROR, in order.
    std::vector<std::string> refused;
    // A ring came while they ran (see CModemCommands::Rang).
    bool rang = false;
    // The results that came only after the usual bound; `number` counts the
    // InitString's commands from 1.
    std::vector<LateAnswer> late;
};

// Sends each command and reads it to its result (CModemCommands); fails as
// CheckInitString, with nothing sent, out of the bounds. The results still
// unanswered at the end are left to the comm control, which takes them for
// no ring when they come (CCommControl::ExpectLateAnswers).
base::Result<InitStringOutcome> SendInitString(CCommControl* comm, Clock& clock,
                                               std::string_view initString);
