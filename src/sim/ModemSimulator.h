#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/HayesModem.h"

// A Hayes modem on the master side of a pseudo-terminal, answering on a
// thread of its own. Open SlavePath() as the modem's serial port.
//
// Every method may be called from any thread. The signals are emitted on the
// simulator's thread.
class CModemSimulator : public QObject {
    Q_OBJECT
  public:
    struct CommandLine {
        QDateTime time;
        std::string line;
    };

    explicit CModemSimulator(QObject* parent = nullptr);
    ~CModemSimulator() override;

    // Creates the pseudo-terminal and starts answering. False, with the
    // reason in `error`, when no pseudo-terminal can be had.
    bool Start(std::string* error = nullptr);
    // Stops answering and closes the pseudo-terminal.
    void Stop();
    bool Running() const;

    // The device to open as the modem's port.
    std::string SlavePath() const;

    // The simulated line: no dial tone means voice mail waiting.
    void SetDialTone(bool present);
    // Answers the way that firmware does (a reset follows). Call before
    // SetListenTime(), which the firmware also sets.
    void SetFirmware(const CHayesModem::Firmware& firmware);
    // How long a dial with no number listens before it answers.
    void SetListenTime(std::chrono::milliseconds time);
    // The caller whose number and name it reports after AT+VCID=1.
    void SetCallerId(const std::string& number, const std::string& name);
    // Reports it whether or not AT+VCID=1 came.
    void SetCallerIdAlways(bool on);
    // Rings `count` times, the firmware's ring interval apart, the first after `firstAfter`.
    void Ring(int count, std::chrono::milliseconds firstAfter = std::chrono::milliseconds(0));

    // How the far end answers a dial (see CHayesModem::SetDialResult).
    bool SetDialResult(const std::string& result,
                       std::chrono::milliseconds after = std::chrono::milliseconds(2000));

    // Fault switches.
    void SetSilent(bool on);
    void SetChatter(bool on);
    void SetGarbage(bool on);
    void SetNoEcho(bool on);
    // Answers late: results, information, rings and caller ID go out this
    // long after the modem made them; the echo comes at once.
    void SetAnswerDelay(std::chrono::milliseconds delay);
    // Paces its output to one character a millisecond, about the speed of
    // the line, instead of writing each answer at once.
    void SetPaced(bool on);
    // Hangs up its side: the pseudo-terminal goes away under whoever has it open.
    void HangUpLine();

    // What it has received so far.
    std::vector<CommandLine> Commands() const;
    std::vector<std::string> CommandTexts() const;
    std::vector<std::string> DialStrings() const;
    std::vector<std::string> Pages() const;

    // Block until that many command lines or pages have arrived, or the time is up.
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForPages(std::size_t count, std::chrono::milliseconds timeout) const;

  Q_SIGNALS:
    void commandReceived(QDateTime time, QString line);
    void dialled(QString dialString);
    void pageReceived(QString text);

  private:
    void Run();
    void Wake();
    void CloseLine();
    template <typename F>
    void Change(F&& change);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    CHayesModem m_modem;
    std::thread m_thread;
    bool m_stop = false;
    bool m_hangUp = false;
    bool m_paced = false;
    int m_master = -1;
    int m_keepOpen = -1;  // our own slave descriptor, so the master never sees a hang-up
    int m_wake[2] = {-1, -1};
    std::string m_slavePath;
    std::string m_unsent;
    std::vector<CommandLine> m_commands;
    std::vector<std::string> m_dials;
    std::vector<std::string> m_pages;
    std::vector<std::function<void()>> m_toEmit;
};
