// The least a Qt program that watches a serial port can cost: Qt Core and Qt
// Serial Port, the port open at 9600 baud, and an event loop that waits for
// characters. The bench measures it beside the monitor, so that a memory
// figure can be told apart from what the toolkit alone takes.
#include <QCoreApplication>
#include <QSerialPort>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("Usage: port_floor DEVICE\n", stderr);
        return 2;
    }
    QSerialPort port;
    port.setPortName(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "port_floor: %s\n", port.errorString().toLocal8Bit().constData());
        return 1;
    }
    port.setBaudRate(QSerialPort::Baud9600);
    QObject::connect(&port, &QSerialPort::readyRead, &port, [&port] {
        std::printf("%lld characters\n", static_cast<long long>(port.readAll().size()));
        std::fflush(stdout);
    });
    return app.exec();
}
