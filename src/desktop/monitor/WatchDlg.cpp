#include "monitor/WatchDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextLayout>
#include <QTime>
#include <chrono>
#include <cstdio>
#include <utility>

#include "res/Resource.h"
#include "setup/PinDlg.h"
#include "sim/ModemSimulator.h"
#include "watch/CommandSocket.h"
#include "watch/WatchLine.h"

namespace {

// The simulated line rings this long after the port has opened, so that
// whoever tries the program sees a whole cycle without calling anyone.
constexpr std::chrono::seconds kSimulatedRingAfter{3};

constexpr int kStatusEdit = 103;
constexpr int kTillDialEdit = 104;
constexpr int kWaitingEdit = 105;
constexpr int kTestDialButton = 107;

// The notice line is at most this many lines high: a notice of any length
// (a program's output, a caller's name) never grows the window off the screen.
constexpr int kNoticeLines = 5;

// A tooltip takes text that looks like markup for markup; the line's texts
// are shown as the text they are.
QString PlainToolTip(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// The text as it fills at most maxLines lines of the width: wrapped at word
// boundaries (anywhere in a word too long for a line), the last line elided.
// Without the breaks the lines are the text, when it fits.
QStringList FittedLines(const QString& text, const QFont& font, int width, int maxLines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight,
                                                   width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

}  // namespace

// The monitor's line with the simulated modem it may run on. Lives on the
// window's thread; the line's work happens on the line's own thread.
class CMonitorLink : public QObject {
  public:
    explicit CMonitorLink(const WatchDlgOptions& options) {
        WatchLineOptions lineOptions;
        if (options.simulate) {
            simulator = std::make_unique<CModemSimulator>();
            std::string error;
            if (simulator->Start(&error)) {
                simulator->SetDialTone(!options.simulateVoiceMail);
                // A caller with a number and a name, whatever InitString says, so
                // that the demonstration shows [Names], NeverPage and Notify.
                simulator->SetCallerId("5551234", "A CALLER");
                simulator->SetCallerIdAlways(true);
                lineOptions.devicePath = simulator->SlavePath();
                // Dialled when the settings set no pager number.
                lineOptions.pagerIfNone = "5550100";
                // What the simulated pager shows, for whoever watches the demonstration.
                connect(simulator.get(), &CModemSimulator::pageReceived, this,
                        [](const QString& page) {
                            std::printf("Simulated pager received: %s\n", qPrintable(page));
                            std::fflush(stdout);
                        });
            } else {
                // Said in the window once it opens; on stderr too, for whoever
                // started the program from a terminal or a script.
                std::fprintf(stderr, "lumido: cannot start the simulated modem: %s\n",
                             error.c_str());
                startError = QStringLiteral("Cannot start the simulated modem: ") +
                             QString::fromStdString(error);
                simulator.reset();
                // A port path that cannot open: the status line says so.
                lineOptions.devicePath = "/nonexistent/simulated-modem";
            }
        }
        line = std::make_unique<CWatchLine>(lineOptions);
    }

    ~CMonitorLink() override {
        // The line first: it still has the simulator's port open.
        line.reset();
        if (simulator)
            simulator->Stop();
    }

    std::unique_ptr<CModemSimulator> simulator;
    std::unique_ptr<CWatchLine> line;
    bool rang = false;
    // Why the simulated modem did not start; empty once said.
    QString startError;
};

CWatchDlg::CWatchDlg(WatchDlgOptions options, QWidget* parent)
    : CTemplateDialog(kWatchTemplate, parent),
      m_link(new CMonitorLink(options)),
      m_server(std::make_unique<CCommandServer>()) {
    setObjectName(QStringLiteral("watchDialog"));
    CWatchLine* line = m_link->line.get();
    connect(line, &CWatchLine::textsChanged, this, &CWatchDlg::OnTexts);
    connect(line, &CWatchLine::pinRequested, this, &CWatchDlg::OnPinRequested);
    connect(line, &CWatchLine::portChanged, this, [this](bool open) { OnPortChanged(open); });
    connect(line, &CWatchLine::closed, this, &CWatchDlg::OnLineClosed);
    connect(line, &CWatchLine::noticed, this, &CWatchDlg::OnNotice);
    connect(line, &CWatchLine::textsChanged, this, &CWatchDlg::textsChanged);
    connect(line, &CWatchLine::phaseChanged, this, [this](LinePhase phase) { m_phase = phase; });
    connect(line, &CWatchLine::phaseChanged, this, &CWatchDlg::phaseChanged);
    connect(line, &CWatchLine::lineEvent, this, &CWatchDlg::lineEvent);
    connect(m_server.get(), &CCommandServer::commandReceived, this, &CWatchDlg::SendCommand);
    m_server->SetTestDialWaiting([this] { return m_link && m_link->line->TestDialWaiting(); });
    // What the simulated pager shows, where the window's notices go.
    if (m_link->simulator) {
        connect(m_link->simulator.get(), &CModemSimulator::pageReceived, this,
                [this](const QString& page) {
                    OnNotice(QStringLiteral("Simulated pager received: ") + page);
                });
    }
}

CWatchDlg::~CWatchDlg() {
    m_server.reset();
    CMonitorLink* link = m_link;
    m_link = nullptr;
    if (!link->line->Running()) {
        delete link;
        return;
    }
    // Gone while the line is still in a step (an exchange blocks for up to
    // ~20 s): the window goes at once; the line ends that step at its next
    // exchange boundary, then ends on its own and is dropped.
    link->line->exit();
    link->setParent(QCoreApplication::instance());
    connect(link->line.get(), &CWatchLine::closed, link, &QObject::deleteLater);
}

void CWatchDlg::DoDataExchange(CDataExchange& dx) {
    // Toward the screen only: the fields are disabled and never read back.
    if (dx.SaveAndValidate())
        return;
    // The line's texts are UTF-8 (a device path, a caller's name), not the
    // single-byte text of the settings fields.
    const std::pair<int, const std::string*> fields[] = {{kStatusEdit, &m_strStatus},
                                                         {kTillDialEdit, &m_strTillDial},
                                                         {kWaitingEdit, &m_strWaiting}};
    for (const auto& [id, text] : fields) {
        if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
            edit->setText(QString::fromStdString(*text));
            // A text wider than its field shows its beginning, and its tooltip
            // all of it; a countdown's bare number says nothing of what it
            // counts, so its tooltip says that.
            edit->setCursorPosition(0);
            edit->setToolTip(
                id == kTillDialEdit  ? QStringLiteral("Seconds left before the page is dialled")
                : id == kWaitingEdit ? QStringLiteral("Seconds left in the wait after dialling")
                                     : PlainToolTip(edit->text()));
        }
    }
}

bool CWatchDlg::OnInitDialog() {
    // The three fields start empty.
    const bool focus = CTemplateDialog::OnInitDialog();
    if (m_link && !m_link->startError.isEmpty())
        OnNotice(std::exchange(m_link->startError, {}));
    if (m_link && !m_link->line->Running() && !m_ended)
        m_link->line->Start();
    return focus;
}

void CWatchDlg::ShowTexts() {
    UpdateData(false);
}

void CWatchDlg::OnTexts(const QString& status, const QString& tillDial, const QString& waiting) {
    m_strStatus = status.toStdString();
    m_strTillDial = tillDial.toStdString();
    m_strWaiting = waiting.toStdString();
    ShowTexts();
    // The question says the seconds as they are now.
    if (m_question)
        m_question->setText(StopQuestion());
}

void CWatchDlg::OnPinRequested() {
    // Before the port opens (or, after a keyring slow to answer, while the
    // line is watched); whatever way the prompt is closed, its text (empty
    // without OK) is the PIN of this opening only.
    CPinDlg prompt(this);
    prompt.DoModal();
    std::string pin = prompt.GetPin();
    if (m_link)
        m_link->line->answerPin(QString::fromLatin1(pin.data(), qsizetype(pin.size())));
    pin.assign(pin.size(), '\0');
    prompt.m_strPin.assign(prompt.m_strPin.size(), '\0');
}

void CWatchDlg::OnPortChanged(bool open) {
    // The opening is over: from now on the monitor takes commands.
    if (!m_server->Listening() && !m_ended) {
        const base::Result<void> listening = m_server->Listen(monitor_command::DefaultSocketPath());
        if (!listening) {
            const std::string& error = listening.Detail();
            std::fprintf(stderr, "lumido: warning: no Test Dial from outside: %s\n", error.c_str());
            // Tried again at each change of the port: said again only when
            // the reason is another.
            const QString said =
                QStringLiteral("No Test Dial from outside: ") + QString::fromStdString(error);
            if (said != std::exchange(m_listenRefusal, said))
                OnNotice(said);
        }
    }
    if (open && m_link && m_link->simulator && !m_link->rang) {
        m_link->rang = true;
        m_link->simulator->Ring(1, kSimulatedRingAfter);
    }
}

void CWatchDlg::OnNotice(const QString& text) {
    constexpr int kKept = 8;
    const QString line =
        QTime::currentTime().toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') + text;
    // Newest first, as the label shows the newest.
    m_notices.prepend(line);
    while (m_notices.size() > kKept)
        m_notices.removeLast();
    if (!m_notice) {
        // The template has no room for it, so the window grows under the fields.
        m_notice = new QLabel(this);
        m_notice->setObjectName(QStringLiteral("noticeLine"));
        // A caller's name that looks like markup stays text.
        m_notice->setTextFormat(Qt::PlainText);
        m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_templateHeight = height();
    }
    // The current notice wraps onto a few lines, the rest elided; the
    // tooltip has it whole.
    const int margin = fontMetrics().averageCharWidth();
    const int labelWidth = width() - 2 * margin;
    m_notice->setText(
        FittedLines(line, m_notice->font(), labelWidth, kNoticeLines).join(QLatin1Char('\n')));
    const int labelHeight = m_notice->sizeHint().height();
    m_notice->setGeometry(margin, m_templateHeight, labelWidth, labelHeight);
    setFixedSize(width(), m_templateHeight + labelHeight + margin);
    m_notice->show();
    // Rich text made from plain text: a long notice wraps instead of running
    // off the screen, and markup in it stays text.
    m_notice->setToolTip(PlainToolTip(m_notices.join(QLatin1Char('\n'))));
}

void CWatchDlg::OnTestDial() {
    if (m_link && !m_closing)
        m_link->line->testDial();
}

void CWatchDlg::SendCommand(int id) {
    if (id == monitor_command::kTestDial || id == monitor_command::kNothing)
        OnCommand(id);
}

void CWatchDlg::CloseCommandSocket() {
    m_server->Close();
}

void CWatchDlg::OnCommand(int id) {
    switch (id) {
        case kTestDialButton:
        case monitor_command::kTestDial:
            OnTestDial();
            break;
        case monitor_command::kNothing:
            break;
        case IDCANCEL:
            if (CycleUnderWay())
                AskThen([this] { EndNow(); });
            else
                EndNow();
            break;
        default:
            CTemplateDialog::OnCommand(id);
    }
}

bool CWatchDlg::CycleUnderWay() const {
    return m_link && m_link->line->Running() && !m_ended && !m_closing &&
           (m_phase == LinePhase::Counting || m_phase == LinePhase::Dialling);
}

QString CWatchDlg::StopQuestion() const {
    const QString till = QString::fromStdString(m_strTillDial);
    const QString waiting = QString::fromStdString(m_strWaiting);
    if (m_phase == LinePhase::Counting && !till.isEmpty())
        return QStringLiteral("A page is due in %1 s: stop watching?").arg(till);
    if (!waiting.isEmpty())
        return QStringLiteral("A page has gone out and %1 s of its wait are left: stop watching?")
            .arg(waiting);
    return QStringLiteral("A page is being dialled: stop watching?");
}

void CWatchDlg::AskThen(std::function<void()> stop) {
    if (m_question) {
        m_question->raise();
        m_question->activateWindow();
        return;
    }
    auto* question = new QMessageBox(QMessageBox::Question, QStringLiteral("Lumido"),
                                     StopQuestion(), QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("stopWatchingQuestion"));
    question->setTextFormat(Qt::PlainText);
    // Enter and Escape keep watching: only a deliberate yes ends the watch.
    question->setDefaultButton(QMessageBox::No);
    question->setEscapeButton(QMessageBox::No);
    question->setWindowModality(Qt::WindowModal);
    m_question = question;
    connect(question, &QDialog::finished, this, [this, question, stop = std::move(stop)] {
        const bool yes = question->clickedButton() == question->button(QMessageBox::Yes);
        question->deleteLater();
        if (yes && !m_ended && !m_closing)
            stop();
    });
    // Not a loop of its own: the line's texts and commands go on meanwhile.
    question->open();
}

void CWatchDlg::OnCancel() {
    if (m_ended)
        return;
    if (CycleUnderWay()) {
        OnNotice(QStringLiteral(
            "A call is being handled: Escape does not stop watching (Exit asks first)"));
        return;
    }
    EndNow();
}

void CWatchDlg::EndNow() {
    if (m_ended)
        return;
    m_ended = true;
    m_server->Close();
    if (m_link)
        m_link->line->exit();
    CTemplateDialog::OnCancel();
}

void CWatchDlg::closeEvent(QCloseEvent* event) {
    // The dialog ends only once the line has reset the modem and closed the
    // port; until then the window stays up and keeps answering.
    event->ignore();
    if (m_ended || m_closing)
        return;
    if (!m_link || !m_link->line->Running()) {
        EndNow();
        return;
    }
    if (CycleUnderWay()) {
        AskThen([this] { CloseLine(); });
        return;
    }
    CloseLine();
}

void CWatchDlg::CloseRequest() {
    if (m_ended || m_closing)
        return;
    if (!m_link || !m_link->line->Running())
        EndNow();
    else
        CloseLine();
}

void CWatchDlg::CloseLine() {
    if (m_ended || m_closing || !m_link)
        return;
    m_closing = true;
    // Commands that still come are answered that the monitor is closing.
    m_server->SetClosing();
    m_link->line->closeRequest();
}

void CWatchDlg::OnLineClosed() {
    if (m_ended)
        return;
    m_ended = true;
    EndDialog(QDialog::Rejected);
}
