// lumido: the command line, the headless monitor and the command socket's
// clients, on Qt Core alone. A window is the desktop program's
// (lumido-desktop, beside this one), which this one becomes by exec.
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "args/CommandLine.h"
#include "base/SystemError.h"
#include "cli/Check.h"
#include "cli/Client.h"
#include "cli/Headless.h"
#include "cli/HistoryCommand.h"
#include "settings/CoreDumps.h"
#include "settings/LumidoSettings.h"
#include "settings/PageEngine.h"
#include "settings/PinHelper.h"
#include "settings/ProfileStore.h"
#include "watch/History.h"

namespace {

// Becomes the desktop program with the same arguments and environment, so
// that the user's commands, the desktop entry and the units keep naming
// lumido. Returns only when it cannot.
int HandOverToTheDesktop(int argc, char** argv) {
    const std::string desktop = ProgramFolder() + "/lumido-desktop";
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    args[0] = const_cast<char*>(desktop.c_str());
    ::execv(desktop.c_str(), args.data());
    const int error = errno;
    if (error == ENOENT)
        std::fprintf(stderr,
                     "lumido: the window program %s is not installed; run 'lumido --headless' "
                     "to watch the line without a window\n",
                     desktop.c_str());
    else
        std::fprintf(stderr,
                     "lumido: cannot start the window program %s: %s; run 'lumido --headless' "
                     "to watch the line without a window\n",
                     desktop.c_str(), base::ErrnoText(error).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The monitor and --check hold the PIN from their first settings load on.
    if (const base::Result<void> kept = KeepOutOfCoreDumps(); !kept)
        std::fprintf(stderr, "lumido: warning: a core dump may show the PIN: %s\n",
                     kept.Detail().c_str());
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
            std::fputs(ErrorText(commandLine.error).c_str(), stderr);
            return 2;
        case CommandLine::Action::Run:
            break;
    }
    const LumidoOptions& options = commandLine.options;

    // The clients and the headless monitor need no display.
    if (options.history && options.historyFrom)
        return RunHistoryFrom(*options.history, history::DefaultPath(), *options.historyFrom,
                              LoadLumidoSettings(CProfileStore::Default()).names, stdout, stderr,
                              CPageEngine::CardNumberIn(CProfileStore::Default()));
    if (options.history)
        return RunHistory(*options.history, history::DefaultPath(), stdout, stderr, nullptr,
                          CPageEngine::CardNumberIn(CProfileStore::Default()));
    if (options.sendCommand)
        return RunClient(options);
    if (options.check) {
        QCoreApplication app(argc, argv);
        return RunCheck(std::cout, {options.simulate, options.simulateVoiceMail},
                        ::isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr);
    }
    if (options.headless) {
        QCoreApplication app(argc, argv);
        return RunHeadless(app, options,
                           {std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, STDIN_FILENO});
    }
    return HandOverToTheDesktop(argc, argv);
}
