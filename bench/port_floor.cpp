// The least a Qt program that watches a serial port can cost: Qt Core and Qt
// Serial Port, the port open at 9600 baud, and an event loop that waits for
// characters. The bench measures it beside the monitor, so that a memory
// figure can be told apart from what the toolkit alone takes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSerialPort>
#include <QSocketNotifier>
#include <cstdio>

namespace {

int g_stopPipe[2] = {-1, -1};

void OnStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

}  // namespace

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
    // SIGTERM ends the event loop, so the port and its lock file are released.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    QSocketNotifier stop(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    QObject::connect(&port, &QSerialPort::readyRead, &port, [&port] {
        std::printf("%lld characters\n", static_cast<long long>(port.readAll().size()));
        std::fflush(stdout);
    });
    return app.exec();
}
