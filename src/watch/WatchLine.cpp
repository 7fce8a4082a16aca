/*
 * Runs the modem line on a thread of its own for an owner that lives on another. The owner posts
 * each step to the worker as a queued call, and the worker answers with queued calls that emit the
 * owner's signals. Opening builds the engine, the serial control, an optional logger, the timers
 * and the cycle, may pause for a PIN, and then retries the port until it opens. Closing takes
 * these down, ends the thread's event loop and has the owner join the thread before it announces
 * the close.
 */
#include "watch/WatchLine.h"

#include <QTimer>
#include <array>
#include <memory>
#include <optional>

#include "modem/SerialCommControl.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "watch/ExchangeLog.h"
#include "watch/Opening.h"
#include "watch/WatchCycle.h"

namespace {

// The cycle counts ticks, not time: its hang-up countdown drops by one per wait tick. This period
// is what makes the counts seconds.
constexpr int kTickMs = 1000;

// Latin-1 maps each byte to one character, so no byte of modem traffic is lost or replaced. The
// explicit size keeps text that follows a zero byte.
QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Everything of the line that lives on its thread. Built on the owner's
// thread, moved to the line's thread, and from then on touched only there.
class CLineWorker : public QObject, public CWatchDisplay, public CWatchTimers {
  public:
    CLineWorker(CWatchLine* owner, WatchLineOptions options)
        : m_owner(owner), m_options(std::move(options)) {}

    void Open();
    void AnswerPin(const std::string& pin);
    void TestDial();
    void CloseRequest();
    void Exit();

    // CWatchDisplay
    void ShowTexts(const std::string& status, const std::string& tillDial,
                   const std::string& waiting) override;
    // CWatchTimers
    void StartTimer(int id) override;
    void StopTimer(int id) override;

    // Tells the owner one sentence through noticed().
    void Notice(const std::string& text);

  private:
    // Runs from Idle, through AwaitingPin if a PIN is needed, to Open and then Ended, which is
    // final. Open means that the opening is finished, not that the port is open: the port may be
    // missing and under retry.
    enum class State { Idle, AwaitingPin, Open, Ended };

    // Runs `f` later on the owner's thread. It must capture copies, not references to the worker's
    // members, which may have changed or gone by then.
    template <typename F>
    void ToOwner(F&& f) {
        QMetaObject::invokeMethod(m_owner, std::forward<F>(f), Qt::QueuedConnection);
    }
    void FinishOpening(const std::optional<std::string>& pin);
    void CheckPort();
    void Retry();
    void PortLost();
    void Publish();
    void End();
    QTimer* TimerFor(int id);
    std::string PortName() const;
    std::string OpenFailure() const;

    CWatchLine* m_owner;
    WatchLineOptions m_options;
    State m_state = State::Idle;

    // Each of these may point to those above it: the cycle and the port resolver to the engine,
    // the logger to the serial control. End() therefore releases them from the bottom up.
    std::unique_ptr<CPageEngine> m_engine;
    std::unique_ptr<CSerialCommControl> m_serial;
    std::unique_ptr<CLoggingComm> m_logging;
    std::unique_ptr<CWatchCycle> m_cycle;
    std::unique_ptr<QTimer> m_dialTimer;
    std::unique_ptr<QTimer> m_waitTimer;
    std::unique_ptr<QTimer> m_retryTimer;

    // The cycle's texts, and why the port is not open (empty while it is).
    std::string m_status, m_tillDial, m_waiting;
    std::string m_fault;
    // Tells "nothing sent yet" apart from three empty texts, so the first set goes out even when
    // all are empty.
    bool m_published = false;
    std::array<std::string, 3> m_lastPublished;
};

void CLineWorker::Open() {
    if (m_state != State::Idle)
        return;
    // A fresh record for every opening: settings loaded anew, counters at 1.
    m_engine = std::make_unique<CPageEngine>();
    CSerialCommControl::PathResolver resolver;
    if (!m_options.devicePath.empty()) {
        resolver = [path = m_options.devicePath](int32_t) { return path; };
    } else {
        // Read afresh at each opening, so a corrected port map is found by
        // the next retry.
        resolver = [profile = &m_engine->Profile()](int32_t port) {
            return DevicePathForPort(*profile, port);
        };
    }
    m_serial = std::make_unique<CSerialCommControl>(std::move(resolver));
    // Events before the opening is complete, such as while the PIN is awaited, are dropped and do
    // not start the cycle.
    m_serial->SetCommEventHandler([this] {
        if (m_state == State::Open)
            m_cycle->OnCommEvent();
    });
    QObject::connect(m_serial.get(), &CSerialCommControl::portLost, this, [this] { PortLost(); });
    QObject::connect(m_serial.get(), &CSerialCommControl::noticed, this,
                     [this](const std::string& text) { Notice(text); });
    CCommControl* comm = m_serial.get();
    if (m_options.logExchanges) {
        m_logging = std::make_unique<CLoggingComm>(*m_serial, [this](const std::string& line) {
            ToOwner([owner = m_owner, text = Latin1(line)] { Q_EMIT owner->exchangeLogged(text); });
        });
        comm = m_logging.get();
    }

    // The timers are made here and not in the constructor because a QTimer belongs to the thread
    // that creates it, and this already runs on the line's thread. Precise timing is asked for
    // because Qt's default may be off by 5 percent, 50 ms on each tick.
    auto makeTimer = [this](int id) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(kTickMs);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, this, [this, id] {
            if (m_state == State::Open)
                m_cycle->OnTimer(id);
        });
        return timer;
    };
    m_dialTimer = makeTimer(CWatchCycle::kDialTimer);
    m_waitTimer = makeTimer(CWatchCycle::kWaitTimer);
    m_retryTimer = std::make_unique<QTimer>();
    m_retryTimer->setInterval(m_options.retryMs);
    QObject::connect(m_retryTimer.get(), &QTimer::timeout, this, [this] { Retry(); });

    m_cycle = std::make_unique<CWatchCycle>(*m_engine, *this, *this);
    // True means that a PIN is needed. The method then returns to the event loop, and AnswerPin()
    // takes up the opening.
    if (BeginOpening(*m_engine, comm)) {
        m_state = State::AwaitingPin;
        ToOwner([owner = m_owner] { Q_EMIT owner->pinRequested(); });
        return;
    }
    FinishOpening(std::nullopt);
}

void CLineWorker::AnswerPin(const std::string& pin) {
    // The state check drops a second answer, or one that arrives after the line was closed.
    if (m_state == State::AwaitingPin)
        FinishOpening(pin);
}

void CLineWorker::FinishOpening(const std::optional<std::string>& pin) {
    ::FinishOpening(*m_engine, pin);
    if (m_logging)
        m_logging->SetPin(m_engine->m_szCardPin.Str());
    // Set before the port check, because the retry that the check may start gives up in any other
    // state. The check comes before the texts, so the first ones shown already carry a fault.
    m_state = State::Open;
    CheckPort();
    m_cycle->ShowTexts();
}

std::string CLineWorker::PortName() const {
    return "COM" + std::to_string(m_serial->CommPort()) + " (" + m_serial->DevicePath() + ")";
}

std::string CLineWorker::OpenFailure() const {
    std::string reason;
    switch (m_serial->LastFault()) {
        case CSerialCommControl::Fault::NoSuchDevice:
            reason = "no such device";
            break;
        case CSerialCommControl::Fault::PermissionDenied:
            reason = "permission denied";
            break;
        case CSerialCommControl::Fault::Busy:
            reason = "in use by another program";
            break;
        case CSerialCommControl::Fault::Lost:
            reason = "the port went away";
            break;
        default: {
            // "Cannot open <path>: <why>": keep the why.
            const std::string& text = m_serial->FaultText();
            // Splits at the last ": ", so one inside the path does no harm. "Cannot open
            // /dev/ttyS0: Input/output error" leaves "Input/output error".
            const std::size_t colon = text.rfind(": ");
            reason = colon == std::string::npos ? text : text.substr(colon + 2);
            if (reason.empty())
                reason = "it does not open";
        }
    }
    return "Cannot open " + PortName() + ": " + reason;
}

void CLineWorker::CheckPort() {
    if (m_serial->PortOpen()) {
        m_retryTimer->stop();
        m_fault.clear();
        ToOwner([owner = m_owner, detail = Latin1(PortName() + " is open")] {
            Q_EMIT owner->portChanged(true, detail);
        });
        return;
    }
    const std::string fault = OpenFailure();
    // Only a changed reason is reported, so retries that fail the same way do not repeat the
    // signal.
    if (fault != m_fault) {
        m_fault = fault;
        std::string detail = m_serial->FaultText();
        if (detail.empty())
            detail = fault;
        ToOwner([owner = m_owner, detail = Latin1(detail)] {
            Q_EMIT owner->portChanged(false, detail);
        });
    }
    if (!m_retryTimer->isActive())
        m_retryTimer->start();
}

void CLineWorker::Retry() {
    if (m_state != State::Open || m_serial->PortOpen()) {
        m_retryTimer->stop();
        return;
    }
    m_serial->SetPortOpen(true);
    CheckPort();
    Publish();
}

// The fault set here starts with "Lost", which no text from OpenFailure() does. The first failed
// retry therefore differs from it and is reported with its own reason.
void CLineWorker::PortLost() {
    if (m_state != State::Open)
        return;
    // The cycle goes on; its exchanges reach nothing until the port is back.
    m_fault = "Lost " + PortName() + ": the port went away";
    ToOwner([owner = m_owner, detail = Latin1(m_serial->FaultText())] {
        Q_EMIT owner->portChanged(false, detail);
    });
    m_retryTimer->start();
    Publish();
}

void CLineWorker::ShowTexts(const std::string& status, const std::string& tillDial,
                            const std::string& waiting) {
    m_status = status;
    m_tillDial = tillDial;
    m_waiting = waiting;
    Publish();
}

void CLineWorker::Publish() {
    // A fault takes the place of the cycle's status without overwriting it, so the status shows
    // again once the port is open.
    std::array<std::string, 3> texts{m_fault.empty() ? m_status : m_fault, m_tillDial, m_waiting};
    if (m_published && texts == m_lastPublished)
        return;
    m_published = true;
    m_lastPublished = texts;
    ToOwner([owner = m_owner, status = Latin1(texts[0]), till = Latin1(texts[1]),
             waiting = Latin1(texts[2])] { Q_EMIT owner->textsChanged(status, till, waiting); });
}

void CLineWorker::Notice(const std::string& text) {
    ToOwner([owner = m_owner, text = Latin1(text)] { Q_EMIT owner->noticed(text); });
}

QTimer* CLineWorker::TimerFor(int id) {
    if (id == CWatchCycle::kDialTimer)
        return m_dialTimer.get();
    if (id == CWatchCycle::kWaitTimer)
        return m_waitTimer.get();
    return nullptr;
}

void CLineWorker::StartTimer(int id) {
    // Starting a running timer restarts its period.
    if (QTimer* timer = TimerFor(id))
        timer->start();
}

void CLineWorker::StopTimer(int id) {
    if (QTimer* timer = TimerFor(id))
        timer->stop();
}

void CLineWorker::TestDial() {
    if (m_state == State::Open)
        m_cycle->OnTestDial();
}

// Unlike Exit(), this has CloseLine() close an opened line before the teardown. The ticks stop
// first, so the cycle takes no further step. In Idle nothing has been built, and only End() runs.
void CLineWorker::CloseRequest() {
    if (m_state == State::Ended)
        return;
    if (m_engine && m_state != State::Idle) {
        if (m_dialTimer)
            m_dialTimer->stop();
        if (m_waitTimer)
            m_waitTimer->stop();
        CloseLine(*m_engine);
    }
    End();
}

void CLineWorker::Exit() {
    if (m_state != State::Ended)
        End();
    else
        QThread::currentThread()->quit();  // an owner that goes away must never wait for ever
}

void CLineWorker::End() {
    m_state = State::Ended;
    // Timers first, so nothing fires into what goes next; the serial control
    // releases the port as it goes.
    m_dialTimer.reset();
    m_waitTimer.reset();
    m_retryTimer.reset();
    m_cycle.reset();
    // The engine outlives the comm control by a few steps, so its pointer is cleared before the
    // target goes.
    if (m_engine)
        m_engine->m_pComm = nullptr;
    m_logging.reset();
    m_serial.reset();
    m_engine.reset();
    // Queued on the owner's thread, which may run it before the quit() below. Finished() then
    // waits for the thread, and as this thread never waits for the owner, the two cannot block
    // each other.
    ToOwner([owner = m_owner] { owner->Finished(); });
    QThread::currentThread()->quit();
}

CWatchLine::CWatchLine(WatchLineOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    m_thread.setObjectName(QStringLiteral("lumido-line"));
}

CWatchLine::~CWatchLine() {
    // The worker is deleted only once its thread has stopped, so nothing can still be running in
    // it. After an earlier close the thread is no longer running and only the delete is left.
    if (m_thread.isRunning()) {
        Post(&CLineWorker::Exit);
        m_thread.wait();
    }
    delete m_worker;
}

void CWatchLine::Start() {
    // The worker stays set after the line has closed, so a line starts once; a later call does
    // nothing.
    if (m_running || m_worker)
        return;
    m_worker = new CLineWorker(this, m_options);
    // Only an object without a parent can move to another thread, so the worker is built without
    // one. Open() is queued and runs when the new thread's event loop starts.
    m_worker->moveToThread(&m_thread);
    m_running = true;
    m_thread.start();
    Post(&CLineWorker::Open);
}

// Steps run on the line's thread in the order they were posted. Before Start() there is no worker
// and the step is dropped.
void CWatchLine::Post(void (CLineWorker::*step)()) {
    if (!m_worker)
        return;
    CLineWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, step] { (worker->*step)(); }, Qt::QueuedConnection);
}

void CWatchLine::testDial() {
    Post(&CLineWorker::TestDial);
}

void CWatchLine::command(int id) {
    // Command 101 is taken and does nothing.
    if (id == kTestDialCommand)
        testDial();
}

void CWatchLine::answerPin(const QString& pin) {
    if (!m_worker)
        return;
    CLineWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, text = pin.toLatin1().toStdString()] { worker->AnswerPin(text); },
        Qt::QueuedConnection);
}

void CWatchLine::closeRequest() {
    Post(&CLineWorker::CloseRequest);
}

void CWatchLine::exit() {
    Post(&CLineWorker::Exit);
}

void CWatchLine::Finished() {
    // Joins the thread before closed() is emitted, so a receiver may destroy this object's
    // surroundings knowing that the line's thread has ended.
    m_thread.wait();
    if (!m_running)
        return;
    m_running = false;
    Q_EMIT closed();
}
