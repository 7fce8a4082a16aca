#include "app/Desktop.h"

#include <QApplication>

#include "app/TarvoxApp.h"

int RunDesktop(QApplication& app, const LumidoOptions& options) {
    WatchDlgOptions monitor;
    monitor.simulate = options.simulate;
    monitor.simulateVoiceMail = options.simulateVoiceMail;

    // Lets the desktop match the windows with the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lumido.Lumido"));

    CTarvoxApp theApp(monitor);
    if (!theApp.InitInstance())
        return 1;
    // Ends when the main window is closed.
    return app.exec();
}
