#include "modem/InitString.h"

#include "modem/Modem.h"
#include "modem/Replies.h"

std::vector<std::string> SplitInitString(std::string_view initString) {
    return replies::SplitTrimmed(initString, "|");
}

std::vector<std::string> SendInitString(CCommControl* comm, Clock& clock,
                                        std::string_view initString) {
    std::vector<std::string> refused;
    CModem modem(comm, clock);
    for (const std::string& command : SplitInitString(initString)) {
        if (replies::UpperAscii(modem.SendCommand(command, 0)).find("ERROR") != std::string::npos)
            refused.push_back(command);
    }
    return refused;
}
