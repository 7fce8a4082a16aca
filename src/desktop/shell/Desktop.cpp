#include "shell/Desktop.h"

#include <sys/stat.h>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/TarvoxApp.h"
#include "watch/MonitorSignals.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The value of a toolkit option ("-platform xcb" or "--platform xcb"), or
// `fallback` when it is not given.
std::string ToolkitOption(int argc, char** argv, std::string_view name, std::string fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg.substr(0, 2) == "--")
            arg.remove_prefix(1);
        if (arg == name)
            fallback = argv[i + 1];
    }
    return fallback;
}

bool WaylandReachable() {
    std::string socket = Env("WAYLAND_DISPLAY");
    if (socket.empty()) {
        // The Wayland client library's own default.
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        socket = runtime + "/wayland-0";
    } else if (socket.front() != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        socket = runtime + "/" + socket;
    }
    struct stat info {};
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

constexpr const char* kUseHeadless = "; run 'lumido --headless' to watch the line without a window";

// Set while the application object is made.
QtMessageHandler g_previousHandler = nullptr;
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage> g_heldMessages;

void HoldMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        // What the platform said before it gave up stays unsaid: one line.
        const std::string display = Env("DISPLAY");
        const std::string named = display.empty() ? "" : " " + display;
        std::fprintf(stderr, "lumido: cannot connect to the display%s%s\n", named.c_str(),
                     kUseHeadless);
        std::fflush(stderr);
        std::_Exit(1);
    }
    g_heldMessages.push_back({type, text});
}

}  // namespace

std::string NoDisplayMessage(int argc, char** argv) {
    const std::string platforms = ToolkitOption(argc, argv, "-platform", Env("QT_QPA_PLATFORM"));
    const bool x11 = !ToolkitOption(argc, argv, "-display", Env("DISPLAY")).empty();
    if (platforms.empty()) {
        // The toolkit's own choice: Wayland or X11, whichever is there.
        if (x11 || !Env("WAYLAND_DISPLAY").empty())
            return {};
        return std::string("lumido: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)") +
               kUseHeadless;
    }
    // A list of platforms to try in turn, each with its own options after ':'.
    std::size_t from = 0;
    while (from <= platforms.size()) {
        std::size_t end = platforms.find(';', from);
        if (end == std::string::npos)
            end = platforms.size();
        const std::string entry = platforms.substr(from, end - from);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb") {
            if (x11)
                return {};
        } else if (name.rfind("wayland", 0) == 0) {
            if (WaylandReachable())
                return {};
        } else if (!name.empty()) {
            // offscreen, minimal, vnc, eglfs, linuxfb: no display server needed.
            return {};
        }
        from = end + 1;
    }
    return "lumido: no display for the platform '" + platforms + "'" + kUseHeadless;
}

DisplayGuard::DisplayGuard() {
    g_previousHandler = qInstallMessageHandler(HoldMessage);
}

DisplayGuard::~DisplayGuard() {
    qInstallMessageHandler(g_previousHandler);
    // The platform's warnings of a start that worked are still shown.
    for (const HeldMessage& message : g_heldMessages)
        qt_message_output(message.type, QMessageLogContext(), message.text);
    g_heldMessages.clear();
}

int RunDesktop(QApplication& app, const LumidoOptions& options) {
    WatchDlgOptions monitor;
    monitor.simulate = options.simulate;
    monitor.simulateVoiceMail = options.simulateVoiceMail;

    // Lets the desktop match the windows with the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lumido.Lumido"));

    CTarvoxApp theApp(monitor);
    // A logout, a service manager or `kill` closes the monitor as its
    // window's close does, and ends the program.
    CMonitorSignals closeSignals;
    if (const base::Result<void> installed = closeSignals.Install(); !installed)
        std::fprintf(stderr, "lumido: warning: %s; a signal ends the program at once\n",
                     installed.Detail().c_str());
    QObject::connect(&closeSignals, &CMonitorSignals::closeRequested,
                     [&theApp] { theApp.OnCloseRequest(); });
    QObject::connect(&closeSignals, &CMonitorSignals::askedAgain,
                     [&theApp] { theApp.OnEndAtOnce(); });
    if (!theApp.InitInstance())
        return 1;
    if (theApp.Ending())
        return 0;
    // Ends when the main window is closed, or by a close request.
    return app.exec();
}
