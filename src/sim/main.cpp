// lumido-modem-sim: a Hayes modem on a pseudo-terminal, for trying Lumido
// without hardware and for tests across processes.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sim/ModemSimulator.h"

namespace {

void Usage(FILE* out) {
    std::fputs(
        "Usage: lumido-modem-sim [options]\n"
        "A Hayes modem on a pseudo-terminal. Prints the device to open, then one\n"
        "line per command line received, with a time stamp.\n"
        "\n"
        "  --link PATH        also make PATH a symbolic link to the device\n"
        "  --voice-mail       the line has no dial tone (voice mail waiting)\n"
        "  --ring N           ring N times, 6 seconds apart\n"
        "  --ring-after S     the first ring S seconds after the start (default 0)\n"
        "  --listen-ms MS     how long a dial with no number listens (default 300)\n"
        "  --silent           answer nothing\n"
        "  --chatter          never fall silent\n"
        "  --garbage          send noise instead of every answer\n"
        "  --no-echo          never echo commands\n"
        "  --hang-up-after S  hang up (close the device) S seconds after the start\n"
        "  --help             show this text\n",
        out);
}

std::mutex g_print;

void Print(const std::string& line) {
    std::lock_guard lock(g_print);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Stamp(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

// Shows control characters of a command line so that the log stays one line.
std::string Visible(const QString& text) {
    std::string out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 32 || u >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u & 0xff);
            out += hex;
        } else {
            out += static_cast<char>(u);
        }
    }
    return out;
}

bool ParseNumber(const char* text, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    bool voiceMail = false, silent = false, chatter = false, garbage = false, noEcho = false;
    long rings = 0, ringAfter = 0, listenMs = 300, hangUpAfter = -1;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](long max, long& out) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], max, out)) {
                std::fprintf(stderr, "lumido-modem-sim: %s needs a number from 0 to %ld\n",
                             arg.c_str(), max);
                std::exit(2);
            }
            ++i;
        };
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (arg == "--voice-mail") {
            voiceMail = true;
        } else if (arg == "--ring") {
            value(1000, rings);
        } else if (arg == "--ring-after") {
            value(86400, ringAfter);
        } else if (arg == "--listen-ms") {
            value(60000, listenMs);
        } else if (arg == "--hang-up-after") {
            value(86400, hangUpAfter);
        } else if (arg == "--silent") {
            silent = true;
        } else if (arg == "--chatter") {
            chatter = true;
        } else if (arg == "--garbage") {
            garbage = true;
        } else if (arg == "--no-echo") {
            noEcho = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "lumido-modem-sim: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }

    // SIGINT and SIGTERM end the program; they are taken with sigwait below,
    // so every thread must have them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    CModemSimulator sim;
    QObject::connect(
        &sim, &CModemSimulator::commandReceived, &sim,
        [](const QDateTime& time, const QString& line) {
            Print(Stamp(time) + " " + Visible(line));
        },
        Qt::DirectConnection);
    QObject::connect(
        &sim, &CModemSimulator::pageReceived, &sim,
        [](const QString& text) {
            Print(Stamp(QDateTime::currentDateTime()) + " page: " + text.toStdString());
        },
        Qt::DirectConnection);

    sim.SetDialTone(!voiceMail);
    sim.SetListenTime(std::chrono::milliseconds(listenMs));
    sim.SetSilent(silent);
    sim.SetChatter(chatter);
    sim.SetGarbage(garbage);
    sim.SetNoEcho(noEcho);

    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "lumido-modem-sim: %s\n", error.c_str());
        return 1;
    }
    const std::string device = sim.SlavePath();
    if (!link.empty()) {
        // Replace only an old link, never a file.
        const QFileInfo old(QString::fromStdString(link));
        if (old.isSymLink())
            ::unlink(link.c_str());
        if (::symlink(device.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "lumido-modem-sim: cannot make the link %s: %s\n", link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    Print(link.empty() ? device : link + " -> " + device);
    if (rings > 0)
        sim.Ring(static_cast<int>(rings), std::chrono::seconds(ringAfter));
    if (hangUpAfter == 0)
        sim.HangUpLine();
    else if (hangUpAfter > 0)
        ::alarm(static_cast<unsigned>(hangUpAfter));

    for (;;) {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (signal == SIGALRM) {
            sim.HangUpLine();
            Print(Stamp(QDateTime::currentDateTime()) + " hung up");
            continue;
        }
        break;
    }
    sim.Stop();
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
