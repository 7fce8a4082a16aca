#pragma once

#include <QObject>
#include <QSerialPort>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modem/CommControl.h"
#include "modem/RingLineWaiter.h"

// The comm control over a real serial port (9600 baud, 8N1, no flow control).
// It lives on the thread that uses it; the comm event and the loss of the
// port are delivered from that thread's event loop.
class CSerialCommControl : public QObject, public CCommControl {
    Q_OBJECT
  public:
    // Between exchanges the port keeps at most this many of the characters
    // that arrived, the newest; older ones are dropped. A few KiB hold any
    // reply or RING line many times over, and a port that never stops
    // talking can no longer fill the memory.
    static constexpr qint64 kHeldInputBytes = 4096;

    // Gives the device path for a port number (the owner reads the port map).
    using PathResolver = std::function<std::string(int32_t)>;

    explicit CSerialCommControl(PathResolver resolver, QObject* parent = nullptr);
    ~CSerialCommControl() override;

    // CCommControl
    void SetCommPort(int32_t port) override;
    int32_t CommPort() const override { return m_port; }
    void SetPortOpen(bool open) override;
    bool PortOpen() const override;
    // kNotFound (no device configured, or none at the path), kWrongKind (not
    // a serial device), kDenied (this user may not open it), kBusy (another
    // program has it), kLost (it went away), kFailed (the system's reason in
    // the detail).
    base::Result<void> OpenResult() const override;
    void SetInputLen(int32_t length) override { m_inputLen = length; }
    void SetOutput(const std::string& text) override;
    int32_t InBufferCount() override;
    std::string Input() override;
    void WaitForInput(int timeoutMs) override;
    void BeginExchange() override;
    void EndExchange() override;
    bool RingLineRoseInExchange() override { return m_ringRoseInExchange; }
    void ExpectLateAnswers(const std::vector<std::string>& commands) override;

    // A sentence for the user saying why the port is not open, made from
    // OpenResult's kind and detail and the device; empty when none.
    const std::string& FaultText() const { return m_faultText; }
    // The device path of the last opening.
    const std::string& DevicePath() const { return m_path; }
    // Whether the ring indicator is watched: waited for in the kernel, or
    // read every 100 ms where the driver cannot wait for it (off where the
    // driver has no modem lines, as on pseudo-terminals).
    bool WatchesRingLine() const { return m_ringWaiter.Started() || m_ringTimer.isActive(); }
    // Characters dropped since the port was opened, and whether a burst of
    // dropped input is still going on (the port has not been quiet since).
    int64_t DiscardedInput() const { return m_discarded; }
    bool DiscardingInput() const { return m_discarding; }

  Q_SIGNALS:
    // The open port went away (device unplugged, other end closed); it has
    // been closed. Open it again with SetPortOpen(true).
    void portLost();
    // More characters arrived between exchanges than the port keeps, and the
    // oldest were dropped (`bytes` of them at this first drop). Sent once per
    // burst: at its first drop, and again only after the port has been quiet
    // for a few seconds. Delivered from the event loop.
    void inputDiscarded(qint64 bytes);

    // One sentence for the user that is no fault of the port (the driver
    // cannot wait for the ring line); sent once, from the event loop.
    void noticed(const std::string& text);

  private:
    void Open();
    void Close();
    void OnError(QSerialPort::SerialPortError error);
    void OnReadyRead();
    void StartRingWatch();
    void StopRingWatch();
    void OnRingLineEvent(unsigned generation, CRingLineWaiter::Event event);
    void PollRingLine();
    void FallBackToRingPoll(bool refused);
    bool SampleRingLine(bool* active, int* changes) const;
    void ResyncRingLine();
    void PullFromDriver();
    void HoldInput();
    // Characters held and in the port's buffer.
    qint64 Waiting() const;
    void CheckQuiet();
    // Takes what is held when it is only late answers to Lumido's own
    // commands (ExpectLateAnswers); false when it is anything else, which is
    // then left for the comm event. `ended`: a line still arriving is not
    // waited for any more.
    bool TakeLateAnswers(bool ended);
    void EndLateAnswers();
    void FinishLoss();
    void SetFault(base::FailureKind kind, std::string detail);
    void ClearFault();

    PathResolver m_resolver;
    QSerialPort m_serial;
    QTimer m_ringTimer;
    QTimer m_quietTimer;
    QTimer m_lateQuiet;    // the line quiet after the late answers
    QTimer m_lateLineEnd;  // the end of a line that may be a late answer
    CRingLineWaiter m_ringWaiter;
    unsigned m_ringGeneration = 0;  // events of an earlier opening are stale
    int m_ringChanges = 0;          // the driver's count of ring-line changes
    bool m_ringRefusalNoticed = false;
    int32_t m_port = 1;
    int32_t m_inputLen = 0;
    int m_exchangeDepth = 0;
    int m_qtCallDepth = 0;  // inside a call into the serial port that may emit signals
    bool m_lossPending = false;
    bool m_ringActive = false;
    bool m_ringRoseInExchange = false;
    bool m_discarding = false;  // a burst of dropped input is going on
    bool m_heard = false;       // characters arrived since the quiet timer started
    int64_t m_discarded = 0;
    std::optional<base::Failure> m_fault;
    std::string m_faultText;
    std::string m_path;
    std::string m_held;  // taken from the port between exchanges, oldest first
    // Late answers to Lumido's own commands are taken for no ring.
    bool m_lateArmed = false;
    std::size_t m_lateOwed = 0;  // results still to come
    std::vector<std::string> m_lateCommands;
};
