#include "watch/WatchLine.h"

#include <QTimer>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "modem/InitString.h"
#include "modem/QueuedCall.h"
#include "modem/SerialCommControl.h"
#include "settings/PageEngine.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"
#include "watch/CallerIdTap.h"
#include "watch/CommandSocket.h"
#include "watch/Escape.h"
#include "watch/ExchangeLog.h"
#include "watch/LineRecorder.h"
#include "watch/Opening.h"
#include "watch/WatchCycle.h"

namespace {

constexpr int kTickMs = 1000;
// A caller-ID report's lines come within a second; a ring follows seconds later.
constexpr int kCallerQuietMs = 2000;
// A keyring answers within milliseconds; one that takes longer (stopped,
// swapped out, waiting for its unlock prompt) answers later, while the line
// is watched.
constexpr int kPinOpeningWaitMs = 3000;
// A PIN that could not be read is asked for again before a page that needs
// it, waiting no longer than the session bus itself waits for an answer, and
// not at all once the monitor is asked to close.
constexpr std::chrono::seconds kPinAgainPatience{25};

// Every text the line reports may carry what came from the line, the modem
// or the system (a caller's name, a device path, a keyring's message): it
// goes to the owner as UTF-8 with its control characters spelt out, so no
// front end can show it raw.
QString Shown(const std::string& text) {
    const std::string shown = EscapeControls(text);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

// An exchange line has been spelt out as it was made.
QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Everything of the line that lives on its thread. Built on the owner's
// thread, moved to the line's thread, and from then on touched only there.
class CLineWorker : public QObject, public CWatchDisplay, public CWatchTimers, public CStepBreak {
  public:
    CLineWorker(CWatchLine* owner, WatchLineOptions options)
        : m_owner(owner), m_options(std::move(options)) {}

    void Open();
    void AnswerPin(const std::string& pin);
    void TestDial();
    void CloseRequest();
    void Exit();
    // From the owner's thread, ahead of CloseRequest or Exit: the running
    // step ends at its next exchange boundary (a question to the keyring at
    // once), and nothing new starts.
    void RequestStop() { m_stop.request_stop(); }

    // CWatchDisplay
    void ShowTexts(const std::string& status, const std::string& tillDial,
                   const std::string& waiting) override;
    // CWatchTimers
    void StartTimer(int id) override;
    void StopTimer(int id) override;
    // CStepBreak
    bool StepEnds() override;

    // Tells the owner one sentence through noticed().
    void Notice(const std::string& text);

  private:
    enum class State { Idle, LoadingPin, AwaitingPin, Open, Ended };

    // Where the PIN store's later answer goes: to the worker while it runs,
    // nowhere after it has ended.
    struct PinMailbox {
        std::mutex mutex;
        CLineWorker* worker = nullptr;
    };

    template <typename F>
    void ToOwner(F&& f) {
        PostQueued(m_owner, std::forward<F>(f));
    }
    // Open, and no close request or Exit has come: events start steps.
    bool Taking() const { return m_state == State::Open && !m_stop.stop_requested(); }
    void FinishOpening(const std::optional<std::string>& pin);
    void AskPinStore();
    void PinAnswered(const PinAnswer& answer);
    void TakeStoreAnswer(const PinAnswer& answer);
    void AskForPin();
    void ReadPinAgain();
    void MaskPin();
    void CheckPort();
    void Retry();
    void PortLost();
    // The close request or Exit is under way: what the line has heard is
    // kept, and the OnEvent programs' grace begins.
    void Closing();
    void Publish();
    void PublishPhase();
    void End();
    void MakeRecorder();
    void PortOpened();
    // The comm event: a ring while idle starts a cycle.
    void CommEvent();
    QTimer* TimerFor(int id);
    std::string PortName() const;
    std::string OpenFailure() const;

    CWatchLine* m_owner;
    WatchLineOptions m_options;
    State m_state = State::Idle;
    std::stop_source m_stop;
    bool m_inCloseSequence = false;

    std::unique_ptr<CPageEngine> m_engine;
    std::unique_ptr<CSerialCommControl> m_serial;
    std::unique_ptr<CCallerIdTap> m_tap;
    std::unique_ptr<CLineRecorder> m_recorder;
    // A report that sent its number and no name, on a line that rings no
    // more, is over once the line has been quiet this long.
    std::unique_ptr<QTimer> m_callerQuiet;
    // From a cycle's first ring to the end of the time its report may take.
    std::unique_ptr<QTimer> m_callerWindow;
    bool m_lostPort = false;
    std::unique_ptr<CLoggingComm> m_logging;
    std::unique_ptr<CWatchCycle> m_cycle;
    std::unique_ptr<QTimer> m_dialTimer;
    std::unique_ptr<QTimer> m_waitTimer;
    std::unique_ptr<QTimer> m_retryTimer;
    std::unique_ptr<QTimer> m_pinWait;
    std::shared_ptr<PinMailbox> m_pinMailbox;
    // The PIN came from the store or was typed: no later answer replaces it.
    bool m_pinFirm = false;
    // pinRequested went out and answerPin has not come yet.
    bool m_pinPrompted = false;

    // The cycle's texts, and why the port is not open (empty while it is).
    std::string m_status, m_tillDial, m_waiting;
    std::string m_fault;
    bool m_published = false;
    std::array<std::string, 3> m_lastPublished;
    LinePhase m_phase = LinePhase::Idle;
    // A dial step runs: between the countdown's end and the wait's start, or
    // a Test Dial's probe and dial, which no timer tells.
    bool m_inStep = false;
};

void CLineWorker::Open() {
    if (m_state != State::Idle)
        return;
    // A fresh record for every opening: settings loaded anew, counters at 1.
    // The settings are read again as the line attaches, but the PIN store is
    // asked once, and only when a card number is set: each answer costs a
    // helper process and a keyring query.
    m_engine = std::make_unique<CPageEngine>(CPageEngine::PinLater{});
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
    m_serial->SetCommEventHandler([this] { CommEvent(); });
    QObject::connect(m_serial.get(), &CSerialCommControl::portLost, this, [this] { PortLost(); });
    QObject::connect(m_serial.get(), &CSerialCommControl::noticed, this,
                     [this](const std::string& text) { Notice(text); });
    QObject::connect(m_serial.get(), &CSerialCommControl::inputDiscarded, this, [this] {
        Notice("Discarding unexpected input from " + PortName() + ": only its newest " +
               std::to_string(CSerialCommControl::kHeldInputBytes) +
               " characters are kept between exchanges");
    });
    MakeRecorder();
    CCommControl* comm = m_tap.get();
    if (m_options.logExchanges) {
        m_logging = std::make_unique<CLoggingComm>(*m_tap, [this](const std::string& line) {
            ToOwner([owner = m_owner, text = Utf8(line)] { Q_EMIT owner->exchangeLogged(text); });
        });
        comm = m_logging.get();
    }
    comm->SetStepBreak(this);

    auto makeTimer = [this](int id) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(kTickMs);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, this, [this, id] {
            if (!Taking())
                return;
            const bool step = id == CWatchCycle::kDialTimer && m_engine->DialStepDue();
            if (step)
                ReadPinAgain();
            m_inStep = step;
            m_cycle->OnTimer(id);
            m_inStep = false;
            PublishPhase();
        });
        return timer;
    };
    m_dialTimer = makeTimer(CWatchCycle::kDialTimer);
    m_waitTimer = makeTimer(CWatchCycle::kWaitTimer);
    m_retryTimer = std::make_unique<QTimer>();
    m_retryTimer->setInterval(m_options.retryMs);
    QObject::connect(m_retryTimer.get(), &QTimer::timeout, this, [this] { Retry(); });

    m_cycle = std::make_unique<CWatchCycle>(*m_engine, *this, *this);
    m_cycle->SetRetries(m_recorder->Settings().retries);
    BeginOpening(*m_engine, comm);
    // Said once for the opening that loaded them; the retries do not load.
    if (!m_engine->LastLoad())
        Notice(m_engine->LastLoad().Detail());
    for (const std::string& notice : m_engine->LoadNotices())
        Notice(notice);
    if (m_engine->m_szNumber.Empty() && !m_options.pagerIfNone.empty()) {
        m_engine->m_szNumber = m_options.pagerIfNone;
        Notice("No pager number is set: the simulated pager " + m_options.pagerIfNone +
               " is dialled");
    }
    // Said at each opening, since it is why no page will come.
    if (m_engine->m_szNumber.Empty())
        Notice(CLineRecorder::kNoPagerOpening);
    for (const std::string& word : m_recorder->Settings().strangers)
        Notice(word +
               " in [Lumido] is no number and no name in [Names]: it "
               "matches no caller");
    for (const std::string& doubt : m_recorder->Settings().doubts)
        Notice(doubt);
    if (!m_engine->PinMatters()) {
        FinishOpening(std::nullopt);
        return;
    }
    // The PIN is asked for before the port opens when the store says it
    // holds none; a store that is slow to say anything does not keep the
    // line unwatched.
    m_state = State::LoadingPin;
    m_pinWait = std::make_unique<QTimer>();
    m_pinWait->setSingleShot(true);
    m_pinWait->setInterval(kPinOpeningWaitMs);
    QObject::connect(m_pinWait.get(), &QTimer::timeout, this, [this] {
        if (m_state != State::LoadingPin)
            return;
        Notice(
            "The keyring has not answered yet: the line is watched meanwhile, and its PIN is "
            "taken when it comes");
        // Meanwhile the file's entry, if it has one.
        m_engine->TakePin(m_engine->LoadedPin());
        FinishOpening(std::nullopt);
    });
    m_pinWait->start();
    AskPinStore();
}

void CLineWorker::AskPinStore() {
    if (!m_pinMailbox) {
        m_pinMailbox = std::make_shared<PinMailbox>();
        m_pinMailbox->worker = this;
    }
    m_engine->Pins().LoadLater([mailbox = m_pinMailbox](PinAnswer answer) {
        std::lock_guard lock(mailbox->mutex);
        if (CLineWorker* worker = mailbox->worker) {
            PostQueued(worker,
                       [worker, answer = std::move(answer)] { worker->PinAnswered(answer); });
        }
    });
}

void CLineWorker::TakeStoreAnswer(const PinAnswer& answer) {
    m_engine->TakePin(answer);
    if (answer.kind == PinAnswer::Kind::kPin)
        m_pinFirm = true;
    // A keyring that does not answer is not one without a PIN: say so, since
    // the prompt (or a page without the PIN) follows from it.
    if (answer.kind == PinAnswer::Kind::kUnavailable) {
        Notice("The PIN could not be read from the keyring: " + answer.reason +
               (m_engine->m_szCardPin.Empty()
                    ? std::string()
                    : "; using CreditCardPin from " + m_engine->Profile().Path()));
    }
}

void CLineWorker::PinAnswered(const PinAnswer& answer) {
    if (m_state == State::LoadingPin) {
        m_pinWait->stop();
        TakeStoreAnswer(answer);
        if (m_engine->PinMissing()) {
            m_state = State::AwaitingPin;
            AskForPin();
            return;
        }
        FinishOpening(std::nullopt);
        return;
    }
    // Late: the line is watched already. A PIN typed or read meanwhile stays.
    if (m_state != State::Open || m_pinFirm)
        return;
    TakeStoreAnswer(answer);
    MaskPin();
    if (m_engine->PinMissing() && !m_pinPrompted)
        AskForPin();
}

void CLineWorker::AskForPin() {
    m_pinPrompted = true;
    const bool unreadable = m_engine->LoadedPin().kind == PinAnswer::Kind::kUnavailable;
    ToOwner([owner = m_owner, unreadable] { Q_EMIT owner->pinRequested(unreadable); });
}

void CLineWorker::ReadPinAgain() {
    // Only a PIN that could not be read: "none stored" stands for the opening.
    if (!m_engine->PinMissing() || m_engine->LoadedPin().kind != PinAnswer::Kind::kUnavailable)
        return;
    const PinAnswer answer = m_engine->Pins().LoadWithin(kPinAgainPatience, m_stop.get_token());
    if (answer.kind == PinAnswer::Kind::kUnavailable) {
        m_engine->TakePin(answer);
        return;
    }
    TakeStoreAnswer(answer);
    MaskPin();
}

void CLineWorker::MaskPin() {
    if (m_logging)
        m_logging->SetPin(m_engine->m_szCardPin.Str(), m_engine->DialTextBeforePin());
}

void CLineWorker::MakeRecorder() {
    auto notice = [this](const std::string& text) { Notice(text); };
    LumidoSettings settings = LoadLumidoSettings(m_engine->Profile());
    CHistoryFile history(
        m_options.historyPath.empty() ? history::DefaultPath() : m_options.historyPath,
        static_cast<std::size_t>(settings.historyFileMiB) << 20, settings.historyOldFiles);
    m_recorder =
        std::make_unique<CLineRecorder>(*m_engine, std::move(settings), std::move(history), notice);
    m_tap = std::make_unique<CCallerIdTap>(
        *m_serial, [this](const CallerIdReport& report) { m_recorder->Caller(report); });
    m_tap->SetFaults([this](const std::string& text) { Notice(text); });
    m_recorder->SetFlush([this] { m_tap->Flush(); });
    m_recorder->SetEvents([this](LineEvent kind, const std::string& text) {
        ToOwner(
            [owner = m_owner, kind, text = Shown(text)] { Q_EMIT owner->lineEvent(kind, text); });
    });
    m_callerQuiet = std::make_unique<QTimer>();
    m_callerQuiet->setSingleShot(true);
    m_callerQuiet->setInterval(kCallerQuietMs);
    QObject::connect(m_callerQuiet.get(), &QTimer::timeout, this, [this] { m_tap->Flush(); });
    m_callerWindow = std::make_unique<QTimer>();
    m_callerWindow->setSingleShot(true);
    m_callerWindow->setInterval(std::chrono::milliseconds(CLineRecorder::kCallerBeforeRing));
    QObject::connect(m_callerWindow.get(), &QTimer::timeout, this, [this] {
        if (Taking())
            m_recorder->CallerWindowOver();
    });
    m_engine->m_pEvents = m_recorder.get();
}

void CLineWorker::CommEvent() {
    if (!Taking())
        return;
    // The caller's lines now, not at the next exchange minutes later. The
    // ring's own line may say which ring it is (a distinctive ring), so the
    // text is read first; a report in it still follows the ring's record.
    m_tap->HoldReports(true);
    m_tap->ReadPending();
    const std::optional<std::string> ring = m_tap->TakeRing();
    const bool idle = !m_engine->IsActive();
    m_cycle->OnCommEvent();
    if (idle && m_engine->IsActive()) {
        m_recorder->CycleStarted(ring.value_or(std::string()));
        m_callerWindow->start();
    }
    m_tap->HoldReports(false);
    if (m_tap->Pending())
        m_callerQuiet->start();
}

void CLineWorker::PortOpened() {
    // A replugged modem has forgotten what it was told: tell it again.
    const auto initFrom = m_recorder->Now();
    const base::Result<InitStringOutcome> sent =
        SendInitString(m_engine->m_pComm, m_engine->GetClock(), m_recorder->Settings().initString);
    if (!sent)
        Notice(sent.Detail());
    // Out of its bounds nothing went out: none refused, no ring met.
    const InitStringOutcome init = sent ? sent.Value() : InitStringOutcome{};
    m_recorder->InitRefused(init.refused);
    for (const LateAnswer& late : init.late)
        Notice("The modem answered command " + std::to_string(late.number) + " (" + late.command +
               ") of InitString in [Lumido] only after " + std::to_string(late.seconds) +
               " s: each command waits for its answer");
    if (m_lostPort)
        m_recorder->PortReopened(PortName() + " is open again",
                                 "COM" + std::to_string(m_serial->CommPort()),
                                 m_serial->DevicePath());
    m_lostPort = false;
    // The commands took the text of a call that rang meanwhile: the call is
    // still there, and rings as if it came now.
    if (init.rang) {
        m_recorder->RingHeldSince(initFrom);
        CommEvent();
    }
}

void CLineWorker::AnswerPin(const std::string& pin) {
    if (!m_pinPrompted)
        return;
    m_pinPrompted = false;
    m_pinFirm = m_pinFirm || !pin.empty();
    if (m_state == State::AwaitingPin) {
        FinishOpening(pin);
    } else if (m_state == State::Open && m_engine->PinMissing()) {
        // Asked for after the port opened: the line went on meanwhile.
        m_engine->SetCardPin(pin);
        MaskPin();
    }
}

void CLineWorker::FinishOpening(const std::optional<std::string>& pin) {
    ::FinishOpening(*m_engine, pin);
    MaskPin();
    m_state = State::Open;
    CheckPort();
    m_cycle->ShowTexts();
}

std::string CLineWorker::PortName() const {
    return "COM" + std::to_string(m_serial->CommPort()) + " (" + m_serial->DevicePath() + ")";
}

std::string CLineWorker::OpenFailure() const {
    const base::Result<void> opening = m_serial->OpenResult();
    std::string reason = "it does not open";
    if (!opening) {
        switch (opening.Kind()) {
            case base::FailureKind::kNotFound:
                reason = "no such device";
                break;
            case base::FailureKind::kDenied:
                reason = "permission denied";
                break;
            case base::FailureKind::kBusy:
                reason = "in use by another program";
                break;
            default:
                if (!opening.Detail().empty())
                    reason = opening.Detail();
        }
    }
    return "Cannot open " + PortName() + ": " + reason;
}

void CLineWorker::CheckPort() {
    if (m_serial->PortOpen()) {
        m_retryTimer->stop();
        m_fault.clear();
        ToOwner([owner = m_owner, detail = Shown(PortName() + " is open")] {
            Q_EMIT owner->portChanged(true, detail);
        });
        PortOpened();
        return;
    }
    const std::string fault = OpenFailure();
    if (fault != m_fault) {
        m_fault = fault;
        std::string detail = m_serial->FaultText();
        if (detail.empty())
            detail = fault;
        ToOwner([owner = m_owner, detail = Shown(detail)] {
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

void CLineWorker::PortLost() {
    if (m_state != State::Open)
        return;
    // The cycle goes on; its exchanges reach nothing until the port is back.
    m_fault = "Lost " + PortName() + ": the port went away";
    m_lostPort = true;
    m_recorder->PortLost(m_fault, "COM" + std::to_string(m_serial->CommPort()),
                         m_serial->DevicePath());
    m_cycle->OnPortLost();
    ToOwner([owner = m_owner, detail = Shown(m_serial->FaultText())] {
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

void CLineWorker::PublishPhase() {
    // Told by what runs, not by reading the status line back.
    const LinePhase phase = !m_fault.empty()                         ? LinePhase::Fault
                            : m_dialTimer && m_dialTimer->isActive() ? LinePhase::Counting
                            : m_waitTimer && m_waitTimer->isActive() ? LinePhase::Dialling
                            : m_inStep                               ? LinePhase::Dialling
                                                                     : LinePhase::Idle;
    if (phase == m_phase)
        return;
    m_phase = phase;
    ToOwner([owner = m_owner, phase] { Q_EMIT owner->phaseChanged(phase); });
}

void CLineWorker::Publish() {
    PublishPhase();
    std::array<std::string, 3> texts{m_fault.empty() ? m_status : m_fault, m_tillDial, m_waiting};
    if (m_published && texts == m_lastPublished)
        return;
    m_published = true;
    m_lastPublished = texts;
    ToOwner([owner = m_owner, status = Shown(texts[0]), till = Shown(texts[1]),
             waiting = Shown(texts[2])] { Q_EMIT owner->textsChanged(status, till, waiting); });
}

void CLineWorker::Notice(const std::string& text) {
    ToOwner([owner = m_owner, text = Shown(text)] { Q_EMIT owner->noticed(text); });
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
    PublishPhase();
}

void CLineWorker::StopTimer(int id) {
    if (QTimer* timer = TimerFor(id))
        timer->stop();
    PublishPhase();
}

void CLineWorker::TestDial() {
    m_owner->m_testDialsWaiting.fetch_sub(1);
    if (m_state != State::Open)
        return;
    if (!Taking()) {
        Notice("Test Dial dropped: the monitor is closing");
        return;
    }
    ReadPinAgain();
    m_inStep = true;
    PublishPhase();
    m_cycle->OnTestDial();
    m_inStep = false;
    PublishPhase();
}

bool CLineWorker::StepEnds() {
    // A port that went away takes nothing more: the step ends, and the loss
    // is reported and the port tried again as soon as it has. A wait on the
    // clock does not touch the port, so the port is looked at here without
    // waiting: a hang-up is found within the second.
    if (!m_serial)
        return false;
    if (m_serial->PortOpen())
        m_serial->WaitForInput(0);
    if (!m_serial->PortOpen())
        return true;
    // The close request's own "ATZ" runs to its end.
    return m_stop.stop_requested() && !m_inCloseSequence;
}

void CLineWorker::Closing() {
    if (m_dialTimer)
        m_dialTimer->stop();
    if (m_waitTimer)
        m_waitTimer->stop();
    if (m_cycle && m_state == State::Open)
        m_cycle->OnClose();
    if (m_recorder)
        m_recorder->Closing();
}

void CLineWorker::CloseRequest() {
    if (m_state == State::Ended)
        return;
    Closing();
    if (m_engine && m_state != State::Idle) {
        m_inCloseSequence = true;
        CloseLine(*m_engine);
    }
    End();
}

void CLineWorker::Exit() {
    if (m_state != State::Ended) {
        Closing();
        End();
    } else {
        QThread::currentThread()->quit();  // an owner that goes away must never wait for ever
    }
}

void CLineWorker::End() {
    m_state = State::Ended;
    if (m_pinMailbox) {
        std::lock_guard lock(m_pinMailbox->mutex);
        m_pinMailbox->worker = nullptr;
    }
    m_pinWait.reset();
    // Timers first, so nothing fires into what goes next; the serial control
    // releases the port as it goes.
    m_dialTimer.reset();
    m_waitTimer.reset();
    m_retryTimer.reset();
    m_callerQuiet.reset();
    m_callerWindow.reset();
    m_cycle.reset();
    if (m_engine) {
        m_engine->m_pComm = nullptr;
        m_engine->m_pEvents = nullptr;
    }
    m_logging.reset();
    m_tap.reset();
    m_recorder.reset();
    m_serial.reset();
    m_engine.reset();
    ToOwner([owner = m_owner] { owner->Finished(); });
    QThread::currentThread()->quit();
}

CWatchLine::CWatchLine(WatchLineOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    m_thread.setObjectName(QStringLiteral("lumido-line"));
}

CWatchLine::~CWatchLine() {
    if (m_thread.isRunning()) {
        exit();
        m_thread.wait();
    }
    delete m_worker;
}

void CWatchLine::Start() {
    if (m_running || m_worker)
        return;
    m_worker = new CLineWorker(this, m_options);
    m_testDialsWaiting = 0;
    m_worker->moveToThread(&m_thread);
    m_running = true;
    m_thread.start();
    Post(&CLineWorker::Open);
}

void CWatchLine::Post(void (CLineWorker::*step)()) {
    if (!m_worker)
        return;
    CLineWorker* worker = m_worker;
    PostQueued(worker, [worker, step] { (worker->*step)(); });
}

void CWatchLine::testDial() {
    if (!m_worker)
        return;
    m_testDialsWaiting.fetch_add(1);
    Post(&CLineWorker::TestDial);
}

void CWatchLine::command(int id) {
    // Command 101 is taken and does nothing.
    if (id == monitor_command::kTestDial)
        testDial();
}

void CWatchLine::answerPin(const QString& pin) {
    if (!m_worker)
        return;
    CLineWorker* worker = m_worker;
    PostQueued(worker, [worker, text = pin.toLatin1().toStdString()] { worker->AnswerPin(text); });
}

void CWatchLine::closeRequest() {
    // The line's thread is busy with the step: the request reaches the step
    // from here, and the close sequence follows it through the queue.
    if (m_worker)
        m_worker->RequestStop();
    Post(&CLineWorker::CloseRequest);
}

void CWatchLine::exit() {
    if (m_worker)
        m_worker->RequestStop();
    Post(&CLineWorker::Exit);
}

void CWatchLine::Finished() {
    m_thread.wait();
    if (!m_running)
        return;
    m_running = false;
    Q_EMIT closed();
}
