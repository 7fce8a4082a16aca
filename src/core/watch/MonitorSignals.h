#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "base/Result.h"

class QSocketNotifier;

// The signals of a program that runs a monitor. SIGTERM (a service manager,
// `kill`, a logout), SIGHUP (the terminal or the session went away) and
// SIGINT (Ctrl+C) are the close request: "ATZ", then the port closes; asked
// again, the program ends at once. SIGPIPE is ignored, so that a reader of
// the standard output that goes away (`lumido --headless | head`) never
// ends the monitor: the write fails instead.
//
// The handlers only write to a pipe; the signals are handled by the event
// loop of the thread that installed them, like every other event. They are
// installed without SA_RESTART, so that a blocking read (the terminal's PIN
// prompt) ends when one comes. One object at a time.
class CMonitorSignals : public QObject {
    Q_OBJECT
  public:
    explicit CMonitorSignals(QObject* parent = nullptr);
    // The handlers stay for the rest of the process, so that a signal that
    // comes while the program ends is not acted on (and does not kill it
    // before it has released the port).
    ~CMonitorSignals() override;
    CMonitorSignals(const CMonitorSignals&) = delete;
    CMonitorSignals& operator=(const CMonitorSignals&) = delete;

    // Fails, with the reason, when the pipe cannot be made; the signals then
    // keep their default handling.
    base::Result<void> Install();

    // For the second request: the port's lock files go (the port itself goes
    // with the process), the user is told on standard error that the modem
    // was not reset, and the process ends with status 1. Whatever else must
    // not be left behind (the command socket) is removed by the caller first.
    [[noreturn]] static void EndAtOnce();

  Q_SIGNALS:
    // The first of the signals: close as the window's close does.
    void closeRequested();
    // Each one after the first: the owner cleans up and calls EndAtOnce().
    void askedAgain();

  private:
    void Drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_requests = 0;
};
