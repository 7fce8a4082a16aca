#pragma once

#include <QObject>
#include <memory>
#include <ostream>
#include <string>

#include "args/Options.h"
#include "watch/CommandSocket.h"
#include "watch/MonitorSignals.h"

class QCoreApplication;
class CModemSimulator;
class CWatchLine;

// Where the headless monitor talks and where it asks for the PIN. The program
// gives it its own standard streams; a test gives it streams of its own.
struct HeadlessIo {
    // The stamped status lines, and the live line of the countdowns.
    std::ostream& out;
    // Errors, warnings and the PIN prompt.
    std::ostream& err;
    // `out` is a terminal: the countdowns are shown on a live line that each
    // count overwrites.
    bool liveLine = false;
    // Where the PIN is typed when none is stored; it is asked for only when
    // this is a terminal.
    int pinInput = 0;
};

// The monitor without any window. SIGTERM, SIGINT and SIGHUP are its close
// request, as RequestClose() is; a second signal ends the process at once.
class CHeadlessMonitor : public QObject {
    Q_OBJECT
  public:
    CHeadlessMonitor(const LumidoOptions& options, const HeadlessIo& io);
    ~CHeadlessMonitor() override;
    CHeadlessMonitor(const CHeadlessMonitor&) = delete;
    CHeadlessMonitor& operator=(const CHeadlessMonitor&) = delete;

    // Installs the signals' handlers, starts the simulated modem if asked
    // for and opens the line. False, said on the error stream, when it cannot.
    bool Start();
    // The close request, as the first close signal makes it: "ATZ", then the
    // port closes and closed() follows.
    void RequestClose();

  Q_SIGNALS:
    // The line has ended and its port is released.
    void closed();

  private:
    void PrintLine(const std::string& text);
    void DrawLiveLine();
    void ClearLiveLine();
    void OnTexts(const QString& status, const QString& tillDial, const QString& waiting);
    void OnPinRequested(bool unreadable);
    void OnPortChanged(bool open, const QString& detail);
    void OnAskedAgain();
    void FlushOutput();

    LumidoOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    int m_pinInput;
    bool m_liveOutput;
    bool m_liveShown = false;
    // The reader of `out` has gone: its lines go nowhere from then on.
    bool m_outGone = false;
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

// The monitor until the close request has ended it. Returns the exit code.
int RunHeadless(QCoreApplication& app, const LumidoOptions& options, const HeadlessIo& io);
