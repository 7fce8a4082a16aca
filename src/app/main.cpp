/*
 * Turns the parsed command line into one way of running and returns its exit code. Help, version
 * and usage errors end first; then history, the client, the check and the headless monitor are
 * tried in turn, and the window program is what remains. That last path alone creates a
 * QApplication.
 */
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/Check.h"
#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "app/Headless.h"
#include "app/HistoryCommand.h"
#include "settings/KeyringPinStore.h"
#include "watch/History.h"

int main(int argc, char** argv) {
    const CommandLine commandLine =
        ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.action) {
        case CommandLine::Action::Help:
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        case CommandLine::Action::Error:
            std::fprintf(stderr, "lumido: %s\nTry 'lumido --help' for more information.\n",
                         commandLine.error.c_str());
            return 2;
        case CommandLine::Action::Run:
            break;
    }
    const LumidoOptions& options = commandLine.options;

    // The clients and the headless monitor need no display.
    if (options.history)
        return RunHistory(*options.history, history::DefaultPath(), stdout, stderr);
    if (options.sendCommand)
        return RunClient(options);
    if (options.check) {
        QCoreApplication app(argc, argv);
        return RunCheck(std::cout);
    }
    if (options.headless) {
        QCoreApplication app(argc, argv);
        return RunHeadless(app, options);
    }
    // Asked before the QApplication is constructed, because Qt ends the process itself when it
    // finds no usable platform plugin, and this message and exit code would be lost.
    if (const std::string message = NoDisplayMessage(argc, argv); !message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    // The window program asks the keyring itself: Setup loads the PIN while
    // it shows and writes it back.
    SetDefaultPinStore(KeyringPinStore());
    // The guard spans just the QApplication constructor: std::in_place builds it at once, and
    // reset() destroys it before the event loop starts.
    std::optional<DisplayGuard> display(std::in_place);
    QApplication app(argc, argv);
    display.reset();
    return RunDesktop(app, options);
}
