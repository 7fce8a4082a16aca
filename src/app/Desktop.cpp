#include "app/Desktop.h"

#include <QApplication>

// Replaced by the application shell.
int RunDesktop(QApplication& app, const LumidoOptions& options) {
    (void)app;
    (void)options;
    return 0;
}
