#include "monitor/WatchDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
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

// A tooltip takes text that looks like markup for markup; the line's texts
// are shown as the text they are.
QString PlainToolTip(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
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
        m_notice->setWordWrap(true);
        m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_templateHeight = height();
    }
    // The current notice is read whole: the label wraps it and the window
    // takes as many lines as it needs.
    const int margin = fontMetrics().averageCharWidth();
    const int labelWidth = width() - 2 * margin;
    m_notice->setText(line);
    const int labelHeight = m_notice->heightForWidth(labelWidth);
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
        default:
            CTemplateDialog::OnCommand(id);
    }
}

void CWatchDlg::OnCancel() {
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
        OnCancel();
        return;
    }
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
