// lumido-modem-sim: a Hayes modem on a pseudo-terminal, for trying Lumido
// without hardware and for tests across processes.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/SystemError.h"
#include "sim/ModemSimulator.h"

namespace {

// The defaults quoted here (300 ms listening, 6 seconds between rings, 2 seconds to a dial result)
// are set in CHayesModem, so a change there must be repeated in this text.
void Usage(FILE* out) {
    std::fputs(
        "Usage: lumido-modem-sim [options]\n"
        "A Hayes modem on a pseudo-terminal. Prints the device to open, then one\n"
        "line per command line received, with a time stamp.\n"
        "\n"
        "  --link PATH        also make PATH a symbolic link to the device\n"
        "  --voice-mail       the line has no dial tone (voice mail waiting)\n"
        "  --ring N           ring N times, the ring interval apart\n"
        "  --ring-after S     the first ring S seconds after the start (default 0)\n"
        "  --caller-number N  the caller's number, reported once caller ID is on (see\n"
        "                     --caller-id-format) around the first ring (default\n"
        "                     none: no report; P is a withheld number, O one from out\n"
        "                     of area)\n"
        "  --caller-name NAME the caller's name in that report (default none)\n"
        "  --caller-id-format F\n"
        "                     the modem's caller-ID family: the command it takes to\n"
        "                     turn caller ID on (mode 1 formatted, 2 the message in\n"
        "                     hex) and the shape of its report; it refuses the other\n"
        "                     families' commands (default vcid):\n"
        "                       vcid  AT+VCID=1 or 2: DATE = MMDD, TIME = HHMM,\n"
        "                             NMBR = ..., NAME = ... after the first ring\n"
        "                       cid   AT#CID=1 or 2: the same without blanks\n"
        "                       ccid  AT%CCID=1: before the first ring, NAME=...\n"
        "                             before NMBR=...\n"
        "                       id    AT*ID1: TIME: MM-DD HH:MM, CALLER NUMBER: ...,\n"
        "                             CALLER NAME: ...\n"
        "                       none  no caller ID: every such command gets ERROR\n"
        "  --distinctive-ring L\n"
        "                     ring as RING L (RING A, RING 1) rather than RING\n"
        "  --listen-ms MS     how long a dial with no number listens (default 300)\n"
        "  --dial-result R    answer a dial with a number with R, 2 seconds after it\n"
        "                     began (after the tones for NO CARRIER, OK, CONNECT):\n"
        "                     BUSY, NO ANSWER, NO DIALTONE, ERROR, NO CARRIER, OK or\n"
        "                     CONNECT (default none: the tones go out and NO CARRIER\n"
        "                     follows S7 seconds later, as on a pager's line)\n"
        "  --silent           answer nothing\n"
        "  --chatter          never fall silent\n"
        "  --garbage          send noise instead of every answer\n"
        "  --no-echo          never echo commands\n"
        "  --answer-late MS   send results, information, rings and caller ID MS\n"
        "                     milliseconds after making them; the echo comes at once\n"
        "                     (default 0)\n"
        "  --paced            send about one character a millisecond, as a line does,\n"
        "                     not each answer at once\n"
        "  --hang-up-after S  hang up (close the device) S seconds after the start\n"
        "  --help             show this text\n"
        "\n"
        "Where firmware differs. The defaults are the classic answers; --profile strict\n"
        "answers the way a modem met on real lines does, in every point below. Each\n"
        "point also has a switch of its own, applied after the profile:\n"
        "  --profile NAME     classic (default) or strict\n"
        "  --register N=V     register N holds V after a reset (strict: S6=1 S7=60 S8=5)\n"
        "  --no-value N       a query of register N gives only OK, no value, and N\n"
        "                     holds none after a reset (strict: 11)\n"
        "  --ring-every S     seconds between two rings (classic 6, strict 5)\n"
        "  --numberless-dial-calls\n"
        "                     with a dial tone, a dial with no number (ATX4DT) places\n"
        "                     a call and stays off-hook with no result; commands still\n"
        "                     run, a dial gets ERROR, and only ATH0 or ATZ puts the\n"
        "                     line back (strict)\n"
        "  --listen-ms 0      without a dial tone, NO DIALTONE comes at once (strict)\n",
        out);
}

// Command and page lines are printed from the simulator's thread, the others from main's. The lock
// keeps a line and its newline, two separate writes, together.
std::mutex g_print;

void Print(const std::string& line) {
    std::lock_guard lock(g_print);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Into a pipe, stdout is buffered in blocks; without the flush a program waiting for the
    // device path would not see it.
    std::fflush(stdout);
}

std::string Stamp(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

// Shows control characters of a command line so that the log stays one line.
std::string Visible(const QString& text) {
    std::string out;
    for (const QChar c : text) {
        // A tab becomes \x09 and a byte 0xE9 becomes \xe9. The text was made from Latin-1, one
        // character per byte, so the mask loses nothing. A backslash in the input passes
        // unchanged.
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

// Accepts a whole decimal number from 0 to max. "12x" fails on the leftover text, "" because
// nothing was read, and a number too big for long through errno, which strtol sets only on an
// error and so must be cleared first. `value` is written even on failure: "300" with max 255
// returns false but leaves 300 there.
bool ParseNumber(const char* text, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max;
}

}  // namespace

// The firmware options. Our own modem answers the way we read the command
// set (the classic profile, the default that the tests rely on); a real
// firmware answered otherwise in these points, and --profile strict takes on
// all of them at once:
//   registers       S6=1, S7=60, S8=5 after a reset       --register N=V
//   S11             its query answers only OK, no value;  --no-value N
//                   the tones then take no time
//   rings           every 5 seconds instead of 6          --ring-every S
//   numberless dial with a dial tone: a call goes out for --numberless-dial-calls
//                   no number and the modem stays off-hook with no result
//                   code; commands still run, but a dial gets ERROR until
//                   ATH0 (or ATZ)
//   no dial tone    NO DIALTONE at once, not after a      --listen-ms 0
//                   listening time
// The profile sets the base; the separate switches change it, wherever they
// stand on the command line.
int main(int argc, char** argv) {
    std::string link, callerNumber, callerName, dialResult;
    bool voiceMail = false, silent = false, chatter = false, garbage = false, noEcho = false;
    // -1 means the option was not given. Zero cannot serve for that, as --listen-ms 0 and
    // --hang-up-after 0 are real requests.
    long rings = 0, ringAfter = 0, listenMs = -1, hangUpAfter = -1, ringEvery = -1;
    long answerLateMs = 0;
    bool paced = false;
    bool numberlessDialCalls = false;
    std::string profile = "classic";
    std::string callerIdFormat, distinctiveRing;
    std::vector<std::pair<int, int>> registers;
    std::vector<int> noValue;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Reads the argument after the current option and steps `i` past it, so the loop does not
        // take the number for an option. A missing or bad number ends the program with status 2,
        // so callers need no check.
        auto value = [&](long max, long& out) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], max, out)) {
                std::fprintf(stderr, "lumido-modem-sim: %s needs a number from 0 to %ld\n",
                             arg.c_str(), max);
                std::exit(2);  // NOLINT(concurrency-mt-unsafe): before any thread starts
            }
            ++i;
        };
        auto registerNumber = [&](const std::string& text, long& out) {
            return ParseNumber(text.c_str(), 255, out);
        };
        // An option that takes text matches only when another argument follows. As the last word
        // on the command line it falls through to the unknown-option branch at the end.
        if (arg == "--profile" && i + 1 < argc) {
            profile = argv[++i];
            if (profile != "classic" && profile != "strict") {
                std::fprintf(stderr, "lumido-modem-sim: --profile is classic or strict\n");
                return 2;
            }
        } else if (arg == "--register" && i + 1 < argc) {
            const std::string text = argv[++i];
            const std::size_t eq = text.find('=');
            long number = 0, v = 0;
            // Split at the first '=': "7=60" gives register 7 the value 60, while "7=" and "7=6=0"
            // are refused because the part after the sign is not a plain number.
            if (eq == std::string::npos || !registerNumber(text.substr(0, eq), number) ||
                !registerNumber(text.substr(eq + 1), v)) {
                std::fprintf(stderr, "lumido-modem-sim: --register needs N=V, both 0 to 255\n");
                return 2;
            }
            // Only collected here, since --profile may still come later on the command line;
            // applied once the profile is settled.
            registers.emplace_back(int(number), int(v));
        } else if (arg == "--no-value") {
            long number = 0;
            value(255, number);
            noValue.push_back(int(number));
        } else if (arg == "--ring-every") {
            value(3600, ringEvery);
            // The number parser lets 0 through, but an interval of 0 would leave no time between
            // rings.
            if (ringEvery == 0) {
                std::fprintf(stderr, "lumido-modem-sim: --ring-every needs at least 1\n");
                return 2;
            }
        } else if (arg == "--numberless-dial-calls") {
            numberlessDialCalls = true;
        } else if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if ((arg == "--caller-number" || arg == "--caller-name") && i + 1 < argc) {
            (arg == "--caller-number" ? callerNumber : callerName) = argv[++i];
        } else if (arg == "--caller-id-format" && i + 1 < argc) {
            callerIdFormat = argv[++i];
            // This value is thrown away: the call only checks the name now, so that a mistake is
            // reported before anything starts. The name is looked up again once the firmware is
            // built.
            CHayesModem::CallerIdFormat format{};
            if (!CHayesModem::CallerIdFormatNamed(callerIdFormat, format)) {
                std::fprintf(stderr,
                             "lumido-modem-sim: --caller-id-format is vcid, cid, ccid, id or "
                             "none\n");
                return 2;
            }
        } else if (arg == "--distinctive-ring" && i + 1 < argc) {
            distinctiveRing = argv[++i];
            // The cast matters: isalnum() is undefined for a negative char, which a byte above 127
            // can be. An empty argument already fails the size test.
            const bool letter = distinctiveRing.size() == 1 &&
                                std::isalnum(static_cast<unsigned char>(distinctiveRing[0]));
            if (!letter) {
                std::fprintf(stderr,
                             "lumido-modem-sim: --distinctive-ring is one letter or digit\n");
                return 2;
            }
        } else if (arg == "--dial-result" && i + 1 < argc) {
            dialResult = argv[++i];
            // A throwaway modem checks the word, so the accepted list stays in one place,
            // CHayesModem::SetDialResult(). An empty argument is refused first, because that
            // method takes it for the pager's way of answering.
            if (dialResult.empty() || !CHayesModem().SetDialResult(dialResult)) {
                std::fprintf(stderr,
                             "lumido-modem-sim: --dial-result is BUSY, NO ANSWER, NO "
                             "DIALTONE, ERROR, NO CARRIER, OK or CONNECT\n");
                return 2;
            }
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
        } else if (arg == "--answer-late") {
            value(10000, answerLateMs);
        } else if (arg == "--paced") {
            paced = true;
        } else if (arg == "--help" || arg == "-h") {
            // Help that was asked for goes to stdout with status 0; after a mistake the same text
            // goes to stderr with status 2.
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
    // A new thread inherits the mask of the one that creates it, so this must come before
    // sim.Start(). SIGALRM is in the set for --hang-up-after: left unblocked, its default action
    // would kill the program instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    CModemSimulator sim;
    // The connection must be direct. The signal is emitted on the simulator's thread while `sim`
    // belongs to this one, so the default type would queue the call for an event loop, and main
    // never runs one: it sits in sigwait. The lambda therefore runs on the simulator's thread.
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

    // The profile comes first and the separate switches are laid over it, which is why their order
    // on the command line does not matter.
    CHayesModem::Firmware firmware =
        profile == "strict" ? CHayesModem::Firmware::Strict() : CHayesModem::Firmware::Classic();
    // A register given here replaces the profile's value, and of two settings for the same
    // register the later wins: 7=50 followed by 7=60 leaves 60.
    for (const auto& [number, v] : registers)
        firmware.registers[number] = v;
    // Adds to the profile's list; no switch takes a register off it.
    for (int number : noValue)
        firmware.unreported.push_back(number);
    if (ringEvery > 0)
        firmware.ringInterval = std::chrono::seconds(ringEvery);
    if (numberlessDialCalls)
        firmware.numberlessDialCalls = true;
    // The test includes 0, which asks for an answer at once; only -1 keeps the profile's time.
    if (listenMs >= 0)
        firmware.listenTime = std::chrono::milliseconds(listenMs);
    // The name was checked while parsing, so the result needs no look. Without the option the
    // profile's family stays.
    if (!callerIdFormat.empty())
        CHayesModem::CallerIdFormatNamed(callerIdFormat, firmware.callerIdFormat);
    firmware.distinctiveRing = distinctiveRing;
    // Goes ahead of the other settings because it resets the modem. All of them are made before
    // Start(), so the modem is fully set up before anyone can open its port.
    sim.SetFirmware(firmware);
    sim.SetDialTone(!voiceMail);
    sim.SetDialResult(dialResult);
    sim.SetCallerId(callerNumber, callerName);
    sim.SetSilent(silent);
    sim.SetChatter(chatter);
    sim.SetGarbage(garbage);
    sim.SetNoEcho(noEcho);
    sim.SetAnswerDelay(std::chrono::milliseconds(answerLateMs));
    sim.SetPaced(paced);

    std::string error;
    // Status 1 marks a failure of the system, such as no pseudo-terminal to be had; 2 is kept for
    // mistakes on the command line.
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "lumido-modem-sim: %s\n", error.c_str());
        return 1;
    }
    const std::string device = sim.SlavePath();
    if (!link.empty()) {
        // Replace only an old link, never a file.
        const QFileInfo old(QString::fromStdString(link));
        // isSymLink() looks at the link itself, so one left dangling by an earlier run is replaced
        // too. If an ordinary file stands there, symlink() fails and the file is untouched.
        if (old.isSymLink())
            ::unlink(link.c_str());
        if (::symlink(device.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "lumido-modem-sim: cannot make the link %s: %s\n", link.c_str(),
                         base::ErrnoText(errno).c_str());
            // The simulator already runs at this point; its destructor stops the thread and closes
            // the device.
            return 1;
        }
    }
    // Printed only once the device answers and the link exists, so whoever waits for this line can
    // open the port straight away.
    Print(link.empty() ? device : link + " -> " + device);
    // The delay counts from this call, not from the launch of the program, hence after Start().
    if (rings > 0)
        sim.Ring(static_cast<int>(rings), std::chrono::seconds(ringAfter));
    // Zero needs its own branch: alarm(0) cancels a pending alarm and sends no signal, so the
    // hang-up would never come.
    if (hangUpAfter == 0)
        sim.HangUpLine();
    else if (hangUpAfter > 0)
        ::alarm(static_cast<unsigned>(hangUpAfter));

    for (;;) {
        int signal = 0;
        // Waits for one blocked signal at a time. SIGALRM hangs up the line and the loop goes on,
        // so the program outlives its device until SIGINT or SIGTERM arrives.
        sigwait(&stopSignals, &signal);
        if (signal == SIGALRM) {
            sim.HangUpLine();
            Print(Stamp(QDateTime::currentDateTime()) + " hung up");
            continue;
        }
        break;
    }
    // Stopping joins the simulator's thread, so no more command lines are printed after this. The
    // link goes last, when the device behind it is already closed.
    sim.Stop();
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
