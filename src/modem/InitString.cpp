/*
 * Breaks a modem init string at '|' into commands, sends them in order through one CModem, and
 * returns those whose reply contains ERROR.
 */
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
        std::string reply = modem.SendCommand(command, 0);
        // Upper-casing the reply first lets "error" in any letter case count as a refusal.
        for (char& c : reply) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        if (reply.find("ERROR") != std::string::npos)
            refused.push_back(command);
    }
    return refused;
}
