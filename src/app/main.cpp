#include <QApplication>

#include "app/Desktop.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LumidoOptions options;
    return RunDesktop(app, options);
}
