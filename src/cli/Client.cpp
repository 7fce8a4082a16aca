#include "cli/Client.h"

#include <cstdio>
#include <string>

#include "watch/CommandSocket.h"

int RunClient(const LumidoOptions& options) {
    const int command = options.sendCommand.value_or(monitor_command::kNothing);
    const std::string path = monitor_command::DefaultSocketPath();
    std::string error;
    switch (monitor_command::Send(command, path, &error)) {
        case monitor_command::SendResult::Accepted:
            if (command == monitor_command::kTestDial)
                std::printf("The monitor is sending a test page.\n");
            else
                std::printf("The monitor took command %d.\n", command);
            return 0;
        case monitor_command::SendResult::NoMonitor:
        case monitor_command::SendResult::Ignored:
        case monitor_command::SendResult::Failed:
            break;
    }
    std::fprintf(stderr, "lumido: %s\n", error.c_str());
    return 1;
}
