/*
 * Sends one command number over the monitor's default socket and turns the result into a message
 * and an exit code.
 */
#include "cli/Client.h"

#include <cstdio>
#include <string>

#include "watch/CommandSocket.h"

int RunClient(const LumidoOptions& options) {
    // With no command set, kNothing is still sent, not refused here.
    const int command = options.sendCommand.value_or(monitor_command::kNothing);
    const std::string path = monitor_command::DefaultSocketPath();
    const base::Result<void> sent = monitor_command::Send(command, path);
    if (!sent) {
        std::fprintf(stderr, "lumido: %s\n", sent.Detail().c_str());
        return 1;
    }
    // Success means only that the monitor took the command, not that the page went out.
    if (command == monitor_command::kTestDial)
        std::printf("The monitor is sending a test page.\n");
    else
        std::printf("The monitor took command %d.\n", command);
    return 0;
}
