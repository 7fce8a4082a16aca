#include "modem/InitString.h"

#include "modem/Modem.h"

std::vector<std::string> SplitInitString(std::string_view initString) {
    std::vector<std::string> commands;
    std::size_t from = 0;
    while (from <= initString.size()) {
        std::size_t bar = initString.find('|', from);
        if (bar == std::string_view::npos)
            bar = initString.size();
        std::string_view part = initString.substr(from, bar - from);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if (!part.empty())
            commands.emplace_back(part);
        from = bar + 1;
    }
    return commands;
}

std::vector<std::string> SendInitString(CCommControl* comm, Clock& clock,
                                        std::string_view initString) {
    std::vector<std::string> refused;
    CModem modem(comm, clock);
    for (const std::string& command : SplitInitString(initString)) {
        std::string reply = modem.SendCommand(command, 0);
        for (char& c : reply) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        if (reply.find("ERROR") != std::string::npos)
            refused.push_back(command);
    }
    return refused;
}
