#include "modem/SerialCommControl.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cstdint>

#include "modem/QueuedCall.h"
#include "modem/Replies.h"

namespace {

// Reading the modem lines more often than this would keep the CPU busy for nothing.
constexpr int kRingPollMs = 100;
// A command line at 9600 baud takes a few tens of milliseconds to go out.
constexpr int kWriteTimeoutMs = 2000;
// A burst of dropped input is over once no character has arrived for this
// long. It is checked from the event loop, so a step that blocks the loop
// (and reads the flood in its exchanges) never ends a burst by itself.
constexpr int kQuietSpellMs = 5000;
// A result line that comes after Lumido's own commands is their late answer,
// not a ring, until the line has been quiet this long with no result owed.
constexpr int kLateQuietMs = 10000;
// A line's end follows its first characters within a character's time.
constexpr int kLateLineEndMs = 200;

// Whether the ring line went up between two readings of its level and of
// the driver's count of its changes. Drivers count both edges, or only the
// end of a ring (the 8250's trailing-edge indicator): a ring that began and
// ended unseen shows as a count that moved while the level stayed low.
bool RingRises(bool wasActive, bool active, int changes) {
    return (!wasActive && (active || changes > 0)) || changes >= 2;
}

// Marks a call into the serial port during which it may emit signals.
class CQtCall {
  public:
    explicit CQtCall(int& depth) : m_depth(depth) { ++m_depth; }
    ~CQtCall() { --m_depth; }
    CQtCall(const CQtCall&) = delete;
    CQtCall& operator=(const CQtCall&) = delete;

  private:
    int& m_depth;
};

// What a path that is no device leads to, in the user's words.
std::string KindOfFile(mode_t mode) {
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a block device";
}

}  // namespace

CSerialCommControl::CSerialCommControl(PathResolver resolver, QObject* parent)
    : QObject(parent), m_resolver(std::move(resolver)) {
    // The port's own buffer has the same bound as the input held between
    // exchanges: unbounded, it reserves a chunk for every small read, and a
    // slow trickle of characters then grows it by megabytes. What does not
    // fit waits in the driver until the buffer is read.
    m_serial.setReadBufferSize(kHeldInputBytes);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &CSerialCommControl::OnError);
    connect(&m_serial, &QSerialPort::readyRead, this, &CSerialCommControl::OnReadyRead);
    m_ringTimer.setInterval(kRingPollMs);
    connect(&m_ringTimer, &QTimer::timeout, this, &CSerialCommControl::PollRingLine);
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setInterval(kQuietSpellMs);
    connect(&m_quietTimer, &QTimer::timeout, this, &CSerialCommControl::CheckQuiet);
    m_lateQuiet.setSingleShot(true);
    m_lateQuiet.setInterval(kLateQuietMs);
    connect(&m_lateQuiet, &QTimer::timeout, this, [this] {
        // Results still owed are waited for however late they come.
        if (m_lateOwed == 0)
            EndLateAnswers();
    });
    m_lateLineEnd.setSingleShot(true);
    m_lateLineEnd.setInterval(kLateLineEndMs);
    connect(&m_lateLineEnd, &QTimer::timeout, this, [this] {
        if (m_exchangeDepth == 0 && m_qtCallDepth == 0 && Waiting() > 0 && !TakeLateAnswers(true))
            RaiseCommEvent();
    });
}

CSerialCommControl::~CSerialCommControl() {
    StopRingWatch();
    if (m_serial.isOpen())
        m_serial.close();
}

void CSerialCommControl::SetCommPort(int32_t port) {
    m_port = port;
}

bool CSerialCommControl::PortOpen() const {
    return m_serial.isOpen();
}

void CSerialCommControl::SetPortOpen(bool open) {
    if (open)
        Open();
    else
        Close();
}

base::Result<void> CSerialCommControl::OpenResult() const {
    if (m_fault)
        return *m_fault;
    return {};
}

// The one place where a fault's sentence is made.
void CSerialCommControl::SetFault(base::FailureKind kind, std::string detail) {
    using base::FailureKind;
    switch (kind) {
        case FailureKind::kNotFound:
            m_faultText = m_path.empty()
                              ? "No device is configured for port " + std::to_string(m_port)
                              : "No such device: " + m_path;
            break;
        case FailureKind::kDenied:
            m_faultText = "Permission denied: " + m_path +
                          " (serial ports usually belong to the group dialout: add your user to "
                          "it, for example with 'sudo usermod -aG dialout $USER', and log in "
                          "again)";
            break;
        case FailureKind::kBusy:
            m_faultText = "Port busy: " + m_path + " is " + detail;
            break;
        case FailureKind::kLost:
            m_faultText = "The port " + m_path + " went away";
            break;
        default:
            m_faultText = "Cannot open " + m_path + ": " + detail;
            break;
    }
    m_fault = base::Failure{kind, std::move(detail)};
}

void CSerialCommControl::ClearFault() {
    m_fault.reset();
    m_faultText.clear();
}

void CSerialCommControl::Open() {
    if (m_serial.isOpen())
        return;
    m_lossPending = false;
    m_quietTimer.stop();
    m_discarding = false;
    m_discarded = 0;
    m_held.clear();
    EndLateAnswers();
    m_path = m_resolver ? m_resolver(m_port) : std::string();
    ClearFault();
    using base::FailureKind;
    if (m_path.empty()) {
        SetFault(FailureKind::kNotFound, "no device is configured");
        return;
    }

    // The lock file is named after the device, so a symlink and its target
    // must lead to the same one: open the resolved path.
    const QString given = QString::fromStdString(m_path);
    const QString canonical = QFileInfo(given).canonicalFilePath();
    struct stat st {};
    if (canonical.isEmpty() || ::stat(canonical.toLocal8Bit().constData(), &st) != 0) {
        SetFault(FailureKind::kNotFound, "no such device");
        return;
    }
    // A serial port is a character device: a file or a folder would open, or
    // fail, with a reason that tells the user nothing.
    if (!S_ISCHR(st.st_mode)) {
        SetFault(FailureKind::kWrongKind, "not a serial device (" + KindOfFile(st.st_mode) + ")");
        return;
    }
    if (::access(canonical.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        SetFault(FailureKind::kDenied, "permission denied");
        return;
    }

    m_serial.setPortName(canonical);
    bool opened = false;
    {
        CQtCall call(m_qtCallDepth);
        opened = m_serial.open(QIODevice::ReadWrite);
    }
    if (!opened) {
        const QSerialPort::SerialPortError error = m_serial.error();
        const std::string why = m_serial.errorString().toStdString();
        m_serial.clearError();
        m_lossPending = false;
        switch (error) {
            case QSerialPort::DeviceNotFoundError:
                SetFault(FailureKind::kNotFound, "no such device");
                break;
            case QSerialPort::PermissionError:
                // Access was checked above, so this is another user of the port.
                SetFault(FailureKind::kBusy, "in use by another program or locked by it");
                break;
            case QSerialPort::UnsupportedOperationError:
                // A character device without terminal settings (/dev/null).
                SetFault(FailureKind::kWrongKind, "not a serial device");
                break;
            default:
                SetFault(FailureKind::kFailed, why);
                break;
        }
        return;
    }

    m_serial.setBaudRate(QSerialPort::Baud9600);
    m_serial.setDataBits(QSerialPort::Data8);
    m_serial.setParity(QSerialPort::NoParity);
    m_serial.setStopBits(QSerialPort::OneStop);
    m_serial.setFlowControl(QSerialPort::NoFlowControl);
    // Qt reports line settings that a pseudo-terminal ignores as errors; they
    // are not faults of the port.
    m_serial.clearError();

    // The ring indicator is watched only where the driver reports modem lines.
    m_ringActive = false;
    {
        CQtCall call(m_qtCallDepth);
        const QSerialPort::PinoutSignals pins = m_serial.pinoutSignals();
        if (m_serial.error() == QSerialPort::NoError) {
            m_ringActive = (pins & QSerialPort::RingIndicatorSignal) != 0;
            StartRingWatch();
        }
    }
    m_serial.clearError();
    FinishLoss();
}

void CSerialCommControl::Close() {
    StopRingWatch();
    m_quietTimer.stop();
    EndLateAnswers();
    m_lossPending = false;
    m_held.clear();
    if (m_serial.isOpen())
        m_serial.close();
    m_serial.clearError();
}

void CSerialCommControl::OnError(QSerialPort::SerialPortError error) {
    // Use the code, not the text: errorString() may still describe an
    // earlier error.
    switch (error) {
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
        case QSerialPort::DeviceNotFoundError:
            break;
        default:
            return;
    }
    if (!m_serial.isOpen())
        return;
    // After a hang-up the port keeps reporting the error as fast as it can
    // until it is closed, so it is closed now (or as soon as the running call
    // into the port has returned).
    m_lossPending = true;
    if (m_qtCallDepth == 0)
        FinishLoss();
}

void CSerialCommControl::FinishLoss() {
    if (!m_lossPending)
        return;
    m_lossPending = false;
    StopRingWatch();
    m_quietTimer.stop();
    EndLateAnswers();
    m_held.clear();
    if (m_serial.isOpen())
        m_serial.close();
    m_serial.clearError();
    SetFault(base::FailureKind::kLost, "the port went away");
    // Delivered from the event loop, never from inside an exchange.
    QMetaObject::invokeMethod(this, &CSerialCommControl::portLost, Qt::QueuedConnection);
}

void CSerialCommControl::OnReadyRead() {
    m_heard = true;
    if (m_exchangeDepth > 0)
        return;
    HoldInput();
    if (m_qtCallDepth > 0)
        return;
    if (Waiting() > 0 && !TakeLateAnswers(false))
        RaiseCommEvent();
}

void CSerialCommControl::ExpectLateAnswers(const std::vector<std::string>& commands) {
    m_lateArmed = true;
    m_lateCommands = commands;
    m_lateOwed = commands.size();
    m_lateQuiet.start();
}

void CSerialCommControl::EndLateAnswers() {
    m_lateArmed = false;
    m_lateOwed = 0;
    m_lateCommands.clear();
    m_lateQuiet.stop();
    m_lateLineEnd.stop();
}

bool CSerialCommControl::TakeLateAnswers(bool ended) {
    if (!m_lateArmed)
        return false;
    const replies::UnaskedText read = replies::ReadUnasked(m_held, m_lateCommands);
    // A ring, or anything else, is the comm event's with all that came.
    if (read.other || (read.unended && ended))
        return false;
    m_held.erase(0, read.whole);
    m_lateOwed -= std::min(m_lateOwed, read.results);
    if (read.whole > 0)
        m_lateQuiet.start();
    if (read.unended)
        m_lateLineEnd.start();
    return true;
}

qint64 CSerialCommControl::Waiting() const {
    if (!m_serial.isOpen())
        return 0;
    return static_cast<qint64>(m_held.size()) + m_serial.bytesAvailable();
}

// Between exchanges nobody reads the port, so what arrives is kept here
// until the next exchange or comm event handler takes it: only the newest
// characters are kept, so a RING that follows noise is still there. They
// are taken out of the port's buffer, which so stays empty and keeps
// reading from the driver.
void CSerialCommControl::HoldInput() {
    if (m_exchangeDepth > 0 || !m_serial.isOpen())
        return;
    if (m_serial.bytesAvailable() > 0) {
        const QByteArray more = m_serial.readAll();
        m_held.append(more.constData(), static_cast<std::size_t>(more.size()));
    }
    const qint64 excess = static_cast<qint64>(m_held.size()) - kHeldInputBytes;
    if (excess <= 0)
        return;
    m_held.erase(0, static_cast<std::size_t>(excess));
    m_discarded += excess;
    if (!m_quietTimer.isActive()) {
        m_heard = false;
        m_quietTimer.start();
    }
    if (m_discarding)
        return;
    m_discarding = true;
    PostQueued(this, [this, excess] { Q_EMIT inputDiscarded(excess); });
}

void CSerialCommControl::CheckQuiet() {
    if (m_heard) {
        m_heard = false;
        m_quietTimer.start();
        return;
    }
    m_discarding = false;
}

// Waits for the ring line in the kernel where the driver can; reads it every
// 100 ms where it cannot.
void CSerialCommControl::StartRingWatch() {
    ++m_ringGeneration;
    const int fd = static_cast<int>(m_serial.handle());
    serial_icounter_struct counts{};
    if (::ioctl(fd, TIOCGICOUNT, &counts) != 0) {
        FallBackToRingPoll(CRingLineWaiter::IsRefusal(errno));
        return;
    }
    m_ringChanges = counts.rng;
    m_ringWaiter.Start(fd, [this, generation = m_ringGeneration](CRingLineWaiter::Event event) {
        // Handled on the line's event loop, so never inside an exchange.
        PostQueued(this, [this, generation, event] { OnRingLineEvent(generation, event); });
    });
}

// Before the port closes: the waiter sleeps on its handle.
void CSerialCommControl::StopRingWatch() {
    m_ringTimer.stop();
    m_ringWaiter.Stop();
    ++m_ringGeneration;
}

void CSerialCommControl::FallBackToRingPoll(bool refused) {
    if (refused && !m_ringRefusalNoticed) {
        m_ringRefusalNoticed = true;
        const std::string text = "The driver of " + m_path +
                                 " cannot wait for the ring line, so it is read every " +
                                 std::to_string(kRingPollMs) + " ms instead";
        PostQueued(this, [this, text] { Q_EMIT noticed(text); });
    }
    m_ringTimer.start();
}

void CSerialCommControl::OnRingLineEvent(unsigned generation, CRingLineWaiter::Event event) {
    if (generation != m_ringGeneration || !m_serial.isOpen())
        return;
    if (event != CRingLineWaiter::Event::Changed) {
        // The thread has ended; a port that hung up is reported by the port.
        m_ringWaiter.Stop();
        FallBackToRingPoll(event == CRingLineWaiter::Event::Refused);
        return;
    }
    bool active = false;
    int changes = 0;
    if (!SampleRingLine(&active, &changes))
        return;
    const bool rising = RingRises(m_ringActive, active, changes - m_ringChanges);
    m_ringActive = active;
    m_ringChanges = changes;
    if (rising && m_exchangeDepth > 0)
        m_ringRoseInExchange = true;
    if (rising && m_exchangeDepth == 0 && m_qtCallDepth == 0)
        RaiseCommEvent();
}

// The count first: a rise between the two readings then shows in the level
// now and is not counted again at the next change.
bool CSerialCommControl::SampleRingLine(bool* active, int* changes) const {
    const int fd = static_cast<int>(m_serial.handle());
    serial_icounter_struct counts{};
    *changes = ::ioctl(fd, TIOCGICOUNT, &counts) == 0 ? counts.rng : m_ringChanges;
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0)
        return false;
    *active = (lines & TIOCM_RNG) != 0;
    return true;
}

// A ring that began during an exchange belongs to it: take the line as it
// is now, so that neither a queued change nor the next poll raises it.
void CSerialCommControl::ResyncRingLine() {
    if (!m_serial.isOpen() || !WatchesRingLine())
        return;
    bool active = false;
    int changes = 0;
    if (SampleRingLine(&active, &changes)) {
        if (RingRises(m_ringActive, active, changes - m_ringChanges))
            m_ringRoseInExchange = true;
        m_ringActive = active;
        m_ringChanges = changes;
    }
}

void CSerialCommControl::PollRingLine() {
    if (!m_serial.isOpen() || m_qtCallDepth > 0)
        return;
    QSerialPort::PinoutSignals pins;
    {
        CQtCall call(m_qtCallDepth);
        pins = m_serial.pinoutSignals();
    }
    if (m_serial.error() == QSerialPort::UnsupportedOperationError) {
        m_serial.clearError();
        m_ringTimer.stop();
        return;
    }
    FinishLoss();
    const bool active = (pins & QSerialPort::RingIndicatorSignal) != 0;
    const bool rising = RingRises(m_ringActive, active, 0);
    m_ringActive = active;
    if (rising && m_exchangeDepth > 0)
        m_ringRoseInExchange = true;
    if (rising && m_exchangeDepth == 0)
        RaiseCommEvent();
}

void CSerialCommControl::BeginExchange() {
    if (m_exchangeDepth++ == 0)
        m_ringRoseInExchange = false;
}

void CSerialCommControl::EndExchange() {
    if (m_exchangeDepth > 0 && --m_exchangeDepth == 0)
        ResyncRingLine();
}

// Moves characters that wait in the driver into the port's buffer, without
// blocking: the port itself only reads from the driver when asked to.
void CSerialCommControl::PullFromDriver() {
    if (!m_serial.isOpen())
        return;
    int waiting = 0;
    if (::ioctl(static_cast<int>(m_serial.handle()), FIONREAD, &waiting) == 0 && waiting > 0) {
        m_heard = true;
        CQtCall call(m_qtCallDepth);
        m_serial.waitForReadyRead(0);
    }
    if (m_serial.error() == QSerialPort::TimeoutError)
        m_serial.clearError();
    FinishLoss();
    HoldInput();
}

void CSerialCommControl::SetOutput(const std::string& text) {
    if (!m_serial.isOpen() || text.empty())
        return;
    {
        CQtCall call(m_qtCallDepth);
        m_serial.write(text.data(), static_cast<qint64>(text.size()));
        m_serial.waitForBytesWritten(kWriteTimeoutMs);
    }
    if (m_serial.error() == QSerialPort::TimeoutError)
        m_serial.clearError();
    FinishLoss();
}

int32_t CSerialCommControl::InBufferCount() {
    PullFromDriver();
    const qint64 n = Waiting();
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

std::string CSerialCommControl::Input() {
    PullFromDriver();
    if (!m_serial.isOpen())
        return {};
    // InputLen 0 returns every waiting character; above 0 at most that many.
    // The held ones came first.
    const std::size_t want = m_inputLen > 0 ? static_cast<std::size_t>(m_inputLen) : SIZE_MAX;
    std::string bytes = m_held.substr(0, want);
    m_held.erase(0, bytes.size());
    if (bytes.size() < want) {
        const QByteArray more = m_inputLen > 0
                                    ? m_serial.read(static_cast<qint64>(want - bytes.size()))
                                    : m_serial.readAll();
        bytes.append(more.constData(), static_cast<std::size_t>(more.size()));
    }
    return bytes;
}

void CSerialCommControl::WaitForInput(int timeoutMs) {
    if (timeoutMs < 0)
        timeoutMs = 0;
    PullFromDriver();
    if (Waiting() > 0)
        return;
    if (!m_serial.isOpen()) {
        // A closed or lost port answers like a silent modem: the caller's
        // loop still waits rather than spins.
        QThread::msleep(static_cast<unsigned long>(timeoutMs));
        return;
    }
    QDeadlineTimer deadline(timeoutMs);
    {
        CQtCall call(m_qtCallDepth);
        m_serial.waitForReadyRead(timeoutMs);
    }
    if (m_serial.error() == QSerialPort::TimeoutError)
        m_serial.clearError();
    const bool lost = m_lossPending;
    FinishLoss();
    HoldInput();
    // A port that failed during the wait gives back the rest of the time.
    if (lost && !deadline.hasExpired())
        QThread::msleep(static_cast<unsigned long>(deadline.remainingTime()));
}
