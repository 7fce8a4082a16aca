#include "cli/Headless.h"

#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTime>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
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
constexpr const char* kSimulatedCallerName = "A CALLER";
// The simulated pager, dialled when the settings set no number.
constexpr const char* kSimulatedPager = "5550100";

std::string Stamp() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

// Right-aligned in `width` characters, as printf's "%3s" does.
std::string Padded(const std::string& text, std::size_t width) {
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Reads one line from the terminal `fd` without showing it. False when a
// signal came first.
bool ReadHidden(int fd, std::string* text) {
    termios saved{};
    const bool haveTerminal = ::tcgetattr(fd, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    bool complete = true;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n' || c == '\r')
                break;
            text->push_back(c);
        } else if (n < 0 && errno == EINTR) {
            complete = false;
            break;
        } else {
            break;  // the end of the input, or a fault
        }
    }
    if (haveTerminal)
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    return complete;
}

}  // namespace

CHeadlessMonitor::CHeadlessMonitor(const LumidoOptions& options, const HeadlessIo& io)
    : m_options(options),
      m_out(io.out),
      m_err(io.err),
      m_pinInput(io.pinInput),
      m_liveOutput(io.liveLine) {}

CHeadlessMonitor::~CHeadlessMonitor() {
    ClearLiveLine();
    FlushOutput();
    m_server.Close();
    m_line.reset();
    if (m_simulator)
        m_simulator->Stop();
}

bool CHeadlessMonitor::Start() {
    // SIGTERM, SIGINT and SIGHUP close the monitor; a signal also ends the
    // PIN prompt. A closed standard output never stops it.
    if (const base::Result<void> installed = m_signals.Install(); !installed) {
        m_err << "lumido: " << installed.Detail() << "\n" << std::flush;
        return false;
    }
    QObject::connect(&m_signals, &CMonitorSignals::closeRequested, this,
                     [this] { RequestClose(); });
    QObject::connect(&m_signals, &CMonitorSignals::askedAgain, this, [this] { OnAskedAgain(); });

    WatchLineOptions lineOptions;
    lineOptions.logExchanges = m_options.verbose;
    if (m_options.simulate) {
        m_simulator = std::make_unique<CModemSimulator>();
        std::string error;
        if (!m_simulator->Start(&error)) {
            m_err << "lumido: cannot start the simulated modem: " << error << "\n" << std::flush;
            return false;
        }
        m_simulator->SetDialTone(!m_options.simulateVoiceMail);
        // Reported whatever InitString says, so that the demonstration shows
        // the caller's whole path: [Names], NeverPage, OnEvent and Notify.
        m_simulator->SetCallerId(kSimulatedCallerNumber, kSimulatedCallerName);
        m_simulator->SetCallerIdAlways(true);
        // What reached the simulated pager, as its display would show it.
        QObject::connect(
            m_simulator.get(), &CModemSimulator::pageReceived, this,
            [this](const QString& page) { PrintLine("Pager received: " + page.toStdString()); });
        lineOptions.devicePath = m_simulator->SlavePath();
        lineOptions.pagerIfNone = kSimulatedPager;
        PrintLine("Simulated modem on " + lineOptions.devicePath +
                  (m_options.simulateVoiceMail ? " (voice mail waiting)" : " (dial tone present)"));
    }

    m_line = std::make_unique<CWatchLine>(lineOptions);
    QObject::connect(
        m_line.get(), &CWatchLine::textsChanged, this,
        [this](const QString& s, const QString& t, const QString& w) { OnTexts(s, t, w); });
    QObject::connect(m_line.get(), &CWatchLine::pinRequested, this,
                     [this](bool unreadable) { OnPinRequested(unreadable); });
    QObject::connect(m_line.get(), &CWatchLine::portChanged, this,
                     [this](bool open, const QString& detail) { OnPortChanged(open, detail); });
    QObject::connect(m_line.get(), &CWatchLine::exchangeLogged, this,
                     [this](const QString& line) { PrintLine(line.toStdString()); });
    QObject::connect(m_line.get(), &CWatchLine::noticed, this,
                     [this](const QString& text) { PrintLine(text.toStdString()); });
    QObject::connect(m_line.get(), &CWatchLine::closed, this, [this] { Q_EMIT closed(); });
    m_server.SetTestDialWaiting([this] { return m_line && m_line->TestDialWaiting(); });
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
        if (!m_outGone)
            m_out << "\r\033[K";
        m_liveShown = false;
    }
}

void CHeadlessMonitor::DrawLiveLine() {
    if (!m_liveOutput || (m_tillDial.empty() && m_waiting.empty()))
        return;
    m_out << "\r\033[KTill Dialing " << Padded(m_tillDial, 3) << "   Waiting "
          << Padded(m_waiting, 3);
    FlushOutput();
    m_liveShown = true;
}

void CHeadlessMonitor::PrintLine(const std::string& text) {
    ClearLiveLine();
    if (!m_outGone)
        m_out << Stamp() << " " << text << "\n";
    DrawLiveLine();
    FlushOutput();
}

// A reader of the standard output that has gone (the far end of a pipe
// closed, as by `lumido --headless | head -2`) never stops the monitor: from
// then on its lines go nowhere, and the user is told once. Any other failure
// (a full disk) only loses what was written; the next line tries again.
void CHeadlessMonitor::FlushOutput() {
    if (m_outGone)
        return;
    // A write that failed leaves the stream failed until it is cleared; the
    // flush then tries the rest again, and errno says why it failed.
    const bool writeFailed = !m_out.good();
    m_out.clear();
    if (m_out.flush() && !writeFailed)
        return;
    const int error = errno;
    m_out.clear();
    if (error != EPIPE)
        return;
    m_outGone = true;
    m_liveOutput = false;
    m_err << "lumido: the standard output was closed; the monitor goes on watching without "
             "printing its lines\n"
          << std::flush;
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

void CHeadlessMonitor::OnPinRequested(bool unreadable) {
    if (::isatty(m_pinInput) != 1) {
        // A keyring that only stalled may still give the PIN: the line asks
        // it again before each page.
        if (unreadable) {
            m_err << "lumido: warning: a calling-card number is set but the keyring could not be "
                     "read, and there is no terminal to ask for the PIN on; the keyring is asked "
                     "again before each page, which is dialled without a PIN only if it still "
                     "gives none\n";
        } else {
            m_err << "lumido: warning: a calling-card number is set but no PIN is stored, and "
                     "there is no terminal to ask for it on; pages are dialled without a PIN\n";
        }
        m_err << std::flush;
        m_line->answerPin(QString());
        return;
    }
    ClearLiveLine();
    FlushOutput();
    m_err << "Calling-card PIN (not shown): " << std::flush;
    std::string pin;
    const bool complete = ReadHidden(m_pinInput, &pin);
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
        m_err << "lumido: " << detail.toStdString() << " (trying again every 10 seconds)\n"
              << std::flush;
    }
    if (!m_everOpened) {
        // The opening is over: from now on the monitor takes commands.
        m_everOpened = true;
        if (const base::Result<void> listening =
                m_server.Listen(monitor_command::DefaultSocketPath());
            !listening) {
            m_err << "lumido: warning: no Test Dial from outside: " << listening.Detail() << "\n"
                  << std::flush;
        }
    }
    if (open && m_simulator && !m_simulatorRang) {
        m_simulatorRang = true;
        m_simulator->Ring(1, kSimulatedRingAfter);
    }
}

void CHeadlessMonitor::RequestClose() {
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

int RunHeadless(QCoreApplication& app, const LumidoOptions& options, const HeadlessIo& io) {
    CHeadlessMonitor monitor(options, io);
    QObject::connect(&monitor, &CHeadlessMonitor::closed, &app, [] { QCoreApplication::exit(0); });
    if (!monitor.Start())
        return 1;
    return app.exec();
}
