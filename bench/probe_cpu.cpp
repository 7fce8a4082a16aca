// Prints the CPU time that one dial-tone probe against a silent modem costs.
// With a silent modem the probe waits half a minute of real time (its own
// reply, then the hang-up that follows it); it should spend almost all of it asleep.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "modem/Modem.h"
#include "modem/SerialCommControl.h"
#include "sim/ModemSimulator.h"

namespace {

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CModemSimulator sim;
    sim.SetSilent(true);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "probe_cpu: %s\n", error.c_str());
        return 1;
    }
    CSerialCommControl comm([&](int32_t) { return sim.SlavePath(); });
    comm.SetPortOpen(true);
    if (!comm.PortOpen()) {
        std::fprintf(stderr, "probe_cpu: %s\n", comm.FaultText().c_str());
        return 1;
    }

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const int result = CModem(&comm).ProbeDialTone();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_SELF, &after);

    const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
    const double system = Seconds(after.ru_stime) - Seconds(before.ru_stime);
    std::printf(
        "probe against a silent modem: result %d, %.1f s wall, %.4f s CPU (user %.4f, system "
        "%.4f)\n",
        result, wall.count(), user + system, user, system);

    // A port that goes away is closed and reported once; left open, its
    // error would come back without pause and take a whole core.
    getrusage(RUSAGE_SELF, &before);
    sim.HangUpLine();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    getrusage(RUSAGE_SELF, &after);
    std::printf("the second after a lost port: %.4f s CPU\n",
                Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
                    Seconds(before.ru_stime));
    return 0;
}
