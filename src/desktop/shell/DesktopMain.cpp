// lumido-desktop: the window program. `lumido` hands over to it by exec with
// the user's arguments when a window is wanted; what needs no window stays
// lumido's.
#include <QApplication>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "args/CommandLine.h"
#include "keyring/KeyringPinStore.h"
#include "settings/CoreDumps.h"
#include "shell/Desktop.h"

int main(int argc, char** argv) {
    // The monitor, Setup and the PIN prompt hold the PIN, in Qt's strings too.
    if (const base::Result<void> kept = KeepOutOfCoreDumps(); !kept)
        std::fprintf(stderr, "lumido: warning: a core dump may show the PIN: %s\n",
                     kept.Detail().c_str());
    const CommandLine commandLine =
        ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.action == CommandLine::Action::Error) {
        std::fputs(ErrorText(commandLine.error).c_str(), stderr);
        return 2;
    }
    const LumidoOptions& options = commandLine.options;
    if (commandLine.action != CommandLine::Action::Run || options.headless || options.check ||
        options.history || options.sendCommand) {
        std::fputs("lumido-desktop: only the window is this program's; run lumido for the rest\n",
                   stderr);
        return 2;
    }
    if (const std::string message = NoDisplayMessage(argc, argv); !message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    // The window program asks the keyring itself: Setup loads the PIN while
    // it shows and writes it back.
    SetDefaultPinStore(KeyringPinStore());
    std::optional<DisplayGuard> display(std::in_place);
    QApplication app(argc, argv);
    display.reset();
    return RunDesktop(app, options);
}
