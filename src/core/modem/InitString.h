#pragma once

#include <string>
#include <string_view>
#include <vector>

class CCommControl;
class Clock;

// The commands of an init string: split at "|", blanks around each trimmed,
// empty ones left out.
std::vector<std::string> SplitInitString(std::string_view initString);

// Sends each command as one exchange (SendCommand(command, 0)); the commands
// whose reply holds "ERROR" (any case), in order.
std::vector<std::string> SendInitString(CCommControl* comm, Clock& clock,
                                        std::string_view initString);
