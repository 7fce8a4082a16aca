#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CCommControl;
class Clock;

// The bounds of [Lumido] InitString: a handful of commands, each as long as a
// modem takes in one command line. One that is longer, has more commands or
// holds a control character (a CR in it would end the command early and
// send the rest as a command of its own) is sent not at all.
inline constexpr std::size_t kMaxInitCommands = 8;
inline constexpr std::size_t kMaxInitCommandLength = 60;

// The commands of an init string: split at "|", blanks around each trimmed,
// empty ones left out.
std::vector<std::string> SplitInitString(std::string_view initString);

// The commands of an init string within its bounds; false with a sentence for
// the user in `error` when it is out of them.
bool CheckInitString(std::string_view initString, std::vector<std::string>* commands,
                     std::string* error);

struct InitStringOutcome {
    // Why nothing was sent; empty when the commands went out.
    std::string fault;
    // The commands that the modem answered with ERROR, in order.
    std::vector<std::string> refused;
    // A ring came while they ran (see CModemCommands::Rang).
    bool rang = false;
};

// Sends each command and reads it to its result (CModemCommands).
InitStringOutcome SendInitString(CCommControl* comm, Clock& clock, std::string_view initString);
