#include "cli/Headless.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTime>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/ModemSimulator.h"
#include "watch/CommandSocket.h"
#include "watch/MonitorSignals.h"
#include "watch/WatchLine.h"

namespace {

// The simulated line rings this long after the port has opened.
constexpr std::chrono::seconds kSimulatedRingAfter{3};
// The simulated line's caller.
constexpr const char* kSimulatedCallerNumber = "5551234";
constexpr const char* kSimulatedCallerName = "ALICE";

std::string Stamp() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

// Reads one line from the terminal on standard input without showing it.
// False when a signal came first.
bool ReadHidden(std::string* text) {
    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool complete = true;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            if (c == '\n' || c == '\r')
                break;
            text->push_back(c);
        } else if (n == 0) {
            break;
        } else if (errno == EINTR) {
            complete = false;
            break;
        } else {
            break;
        }
    }
    if (haveTerminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return complete;
}

class CHeadlessMonitor : public QObject {
  public:
    explicit CHeadlessMonitor(const LumidoOptions& options)
        : m_options(options), m_liveOutput(::isatty(STDOUT_FILENO) == 1) {}

    ~CHeadlessMonitor() override {
        ClearLiveLine();
        FlushOutput();
        m_server.Close();
        m_line.reset();
        if (m_simulator)
            m_simulator->Stop();
    }

    bool Start();

  private:
    void PrintLine(const std::string& text);
    void DrawLiveLine();
    void ClearLiveLine();
    void OnTexts(const QString& status, const QString& tillDial, const QString& waiting);
    void OnPinRequested();
    void OnPortChanged(bool open, const QString& detail);
    void OnCloseRequested();
    void OnAskedAgain();
    void FlushOutput();

    LumidoOptions m_options;
    bool m_liveOutput;
    bool m_liveShown = false;
    std::unique_ptr<CModemSimulator> m_simulator;
    std::unique_ptr<CWatchLine> m_line;
    CCommandServer m_server;
    CMonitorSignals m_signals;
    bool m_everOpened = false;
    bool m_simulatorRang = false;
    std::string m_status;
    std::string m_tillDial;
    std::string m_waiting;
};

bool CHeadlessMonitor::Start() {
    // SIGTERM, SIGINT and SIGHUP close the monitor; a signal also ends the
    // PIN prompt. A closed standard output never stops it.
    if (const base::Result<void> installed = m_signals.Install(); !installed) {
        std::fprintf(stderr, "lumido: %s\n", installed.Detail().c_str());
        return false;
    }
    QObject::connect(&m_signals, &CMonitorSignals::closeRequested, this,
                     [this] { OnCloseRequested(); });
    QObject::connect(&m_signals, &CMonitorSignals::askedAgain, this, [this] { OnAskedAgain(); });

    WatchLineOptions lineOptions;
    lineOptions.logExchanges = m_options.verbose;
    if (m_options.simulate) {
        m_simulator = std::make_unique<CModemSimulator>();
        std::string error;
        if (!m_simulator->Start(&error)) {
            std::fprintf(stderr, "lumido: cannot start the simulated modem: %s\n", error.c_str());
            return false;
        }
        m_simulator->SetDialTone(!m_options.simulateVoiceMail);
        // Reported only after AT+VCID=1 (InitString in [Lumido]).
        m_simulator->SetCallerId(kSimulatedCallerNumber, kSimulatedCallerName);
        // What reached the simulated pager, as its display would show it.
        QObject::connect(
            m_simulator.get(), &CModemSimulator::pageReceived, this,
            [this](const QString& page) { PrintLine("Pager received: " + page.toStdString()); });
        lineOptions.devicePath = m_simulator->SlavePath();
        PrintLine("Simulated modem on " + lineOptions.devicePath +
                  (m_options.simulateVoiceMail ? " (voice mail waiting)" : " (dial tone present)"));
    }

    m_line = std::make_unique<CWatchLine>(lineOptions);
    QObject::connect(
        m_line.get(), &CWatchLine::textsChanged, this,
        [this](const QString& s, const QString& t, const QString& w) { OnTexts(s, t, w); });
    QObject::connect(m_line.get(), &CWatchLine::pinRequested, this, [this] { OnPinRequested(); });
    QObject::connect(m_line.get(), &CWatchLine::portChanged, this,
                     [this](bool open, const QString& detail) { OnPortChanged(open, detail); });
    QObject::connect(m_line.get(), &CWatchLine::exchangeLogged, this,
                     [this](const QString& line) { PrintLine(line.toStdString()); });
    QObject::connect(m_line.get(), &CWatchLine::noticed, this,
                     [this](const QString& text) { PrintLine(text.toStdString()); });
    QObject::connect(m_line.get(), &CWatchLine::closed, this, [] { QCoreApplication::exit(0); });
    QObject::connect(&m_server, &CCommandServer::commandReceived, this, [this](int command) {
        if (command == monitor_command::kTestDial)
            PrintLine("Test Dial requested");
        m_line->command(command);
    });
    m_line->Start();
    return true;
}

void CHeadlessMonitor::ClearLiveLine() {
    if (m_liveShown) {
        std::fputs("\r\033[K", stdout);
        m_liveShown = false;
    }
}

void CHeadlessMonitor::DrawLiveLine() {
    if (!m_liveOutput || (m_tillDial.empty() && m_waiting.empty()))
        return;
    std::printf("\r\033[KTill Dialing %3s   Waiting %3s", m_tillDial.c_str(), m_waiting.c_str());
    FlushOutput();
    m_liveShown = true;
}

void CHeadlessMonitor::PrintLine(const std::string& text) {
    ClearLiveLine();
    std::printf("%s %s\n", Stamp().c_str(), text.c_str());
    DrawLiveLine();
    FlushOutput();
}

// A reader of the standard output that has gone (the far end of a pipe
// closed, as by `lumido --headless | head -2`) never stops the monitor: from
// then on its lines go nowhere, and the user is told once. Any other failure
// (a full disk) only loses what was written; the next line tries again.
void CHeadlessMonitor::FlushOutput() {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return;
    const int error = errno;
    std::clearerr(stdout);
    if (error != EPIPE)
        return;
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDOUT_FILENO);
        ::close(nowhere);
    }
    m_liveOutput = false;
    std::fputs(
        "lumido: the standard output was closed; the monitor goes on watching without printing "
        "its lines\n",
        stderr);
}

void CHeadlessMonitor::OnTexts(const QString& status, const QString& tillDial,
                               const QString& waiting) {
    const std::string newStatus = status.toStdString();
    m_tillDial = tillDial.toStdString();
    m_waiting = waiting.toStdString();
    if (newStatus != m_status) {
        m_status = newStatus;
        if (!m_status.empty()) {
            PrintLine(m_status);
            return;
        }
    }
    DrawLiveLine();
}

void CHeadlessMonitor::OnPinRequested() {
    if (::isatty(STDIN_FILENO) != 1) {
        std::fputs(
            "lumido: warning: a calling-card number is set but no PIN is stored, and there is "
            "no terminal to ask for it on; pages are dialled without a PIN\n",
            stderr);
        m_line->answerPin(QString());
        return;
    }
    ClearLiveLine();
    FlushOutput();
    std::fputs("Calling-card PIN (not shown): ", stderr);
    std::fflush(stderr);
    std::string pin;
    const bool complete = ReadHidden(&pin);
    if (complete)
        m_line->answerPin(QString::fromLatin1(pin.data(), static_cast<qsizetype>(pin.size())));
    // Overwritten before the memory goes back.
    std::fill(pin.begin(), pin.end(), '\0');
    // Interrupted: the signal's close request follows from the event loop.
}

void CHeadlessMonitor::OnPortChanged(bool open, const QString& detail) {
    if (open) {
        PrintLine(detail.toStdString());
    } else {
        ClearLiveLine();
        FlushOutput();
        std::fprintf(stderr, "lumido: %s (trying again every 10 seconds)\n",
                     detail.toStdString().c_str());
    }
    if (!m_everOpened) {
        // The opening is over: from now on the monitor takes commands.
        m_everOpened = true;
        if (const base::Result<void> listening =
                m_server.Listen(monitor_command::DefaultSocketPath());
            !listening) {
            std::fprintf(stderr, "lumido: warning: no Test Dial from outside: %s\n",
                         listening.Detail().c_str());
        }
    }
    if (open && m_simulator && !m_simulatorRang) {
        m_simulatorRang = true;
        m_simulator->Ring(1, kSimulatedRingAfter);
    }
}

void CHeadlessMonitor::OnCloseRequested() {
    m_server.SetClosing();
    PrintLine("Closing");
    m_line->closeRequest();
}

void CHeadlessMonitor::OnAskedAgain() {
    // Asked twice: do not wait for the modem any longer. The port goes with
    // the process; its lock and the socket are removed.
    ClearLiveLine();
    FlushOutput();
    m_server.Close();
    CMonitorSignals::EndAtOnce();
}

}  // namespace

int RunHeadless(QCoreApplication& app, const LumidoOptions& options) {
    CHeadlessMonitor monitor(options);
    if (!monitor.Start())
        return 1;
    return app.exec();
}
