#include "setup/SetupDlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "res/MenuTable.h"
#include "res/Resource.h"
#include "settings/PageEngine.h"

namespace {

constexpr int kEditAccessDigit = 103;
constexpr int kEditWait0 = 104;
constexpr int kEditAccessNumber = 105;
constexpr int kEditWait1 = 106;
constexpr int kEditCardNumber = 108;
constexpr int kEditCardPin = 109;
constexpr int kEditWait2 = 110;
constexpr int kEditNumber = 111;
constexpr int kEditWait3 = 112;
constexpr int kEditDialString = 114;
constexpr int kEditCommPort = 115;
constexpr int kCheckCallMinderOnly = 117;

constexpr char kPinKey[] = "CreditCardPin";
// How many characters a load keeps of a text, of the dial prefix and of the PIN.
constexpr int kTextReadLimit = 31;
constexpr int kDialStringReadLimit = 9;
constexpr int kPinLimit = 32;

int16_t DecimalValue(const std::string& text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return static_cast<int16_t>(value);
}

}  // namespace

// Carries the keyring's answer, which comes on the keyring's thread, to the
// dialog's thread for as long as the dialog waits for it. A call posted to the
// dialog is dropped with the dialog, and none is posted once it is closed.
struct CSetupDlg::PinMailbox {
    std::mutex mutex;
    CSetupDlg* dialog = nullptr;

    void Close() {
        std::lock_guard lock(mutex);
        dialog = nullptr;
    }
    void Deliver(PinAnswer answer) {
        std::lock_guard lock(mutex);
        if (CSetupDlg* target = dialog) {
            QMetaObject::invokeMethod(
                target, [target, answer = std::move(answer)] { target->TakePin(answer); },
                Qt::QueuedConnection);
        }
    }
};

CSetupDlg::CSetupDlg(QWidget* parent) : CTemplateDialog(kSetupTemplate, parent) {}

CSetupDlg::~CSetupDlg() {
    if (m_mailbox)
        m_mailbox->Close();
}

void CSetupDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(kEditAccessDigit, m_strAccessDigit);
    dx.Text(kEditWait0, m_strWait0);
    dx.Text(kEditAccessNumber, m_strAccessNumber);
    dx.Text(kEditWait1, m_strWait1);
    dx.Text(kEditCardNumber, m_strCardNumber);
    dx.Text(kEditCardPin, m_strCardPin);
    dx.Text(kEditWait2, m_strWait2);
    dx.Text(kEditNumber, m_strNumber);
    dx.Text(kEditWait3, m_strWait3);
    dx.Text(kEditDialString, m_strDialString);
    dx.Text(kEditCommPort, m_strCommPort);
    dx.Check(kCheckCallMinderOnly, m_nCallMinderOnly);
}

bool CSetupDlg::OnInitDialog() {
    CTemplateDialog::OnInitDialog();

    // The file now, the PIN when the keyring answers: a keyring that does
    // not answer must not hold up the window.
    m_engine = std::make_unique<CPageEngine>(CPageEngine::PinLater{});
    const CPageEngine& engine = *m_engine;
    m_strDialString = engine.GetSetting("DialString");
    m_strCommPort = engine.GetSetting("CommPort");
    m_strAccessDigit = engine.GetSetting("AccessDigit");
    m_strWait0 = engine.GetSetting("Wait0");
    m_strAccessNumber = engine.GetSetting("AccessNumber");
    m_strWait1 = engine.GetSetting("Wait1");
    m_strCardNumber = engine.GetSetting("CreditCardNumber");
    m_strCardPin.clear();
    m_strWait2 = engine.GetSetting("Wait2");
    m_strNumber = engine.GetSetting("Number");
    m_strWait3 = engine.GetSetting("Wait3");
    m_nCallMinderOnly = DecimalValue(engine.GetSetting("CallMinderOnly"));
    m_loadedPin.clear();

    // What is typed is what the monitor reads: each edit takes as many
    // characters as the settings keep, and the port digits only.
    for (const int id : {kEditAccessDigit, kEditWait0, kEditAccessNumber, kEditWait1,
                         kEditCardNumber, kEditWait2, kEditNumber, kEditWait3}) {
        if (auto* edit = qobject_cast<QLineEdit*>(Control(id)))
            edit->setMaxLength(kTextReadLimit);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kEditDialString)))
        edit->setMaxLength(kDialStringReadLimit);
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kEditCardPin)))
        edit->setMaxLength(kPinLimit);
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kEditCommPort))) {
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,5}")), edit));
    }

    UpdateData(false);

    // In the free space under the edits, beside the PIN's column.
    if (!m_pinStatus) {
        m_pinStatus = new QLabel(this);
        m_pinStatus->setObjectName(QStringLiteral("pinStatus"));
        m_pinStatus->setWordWrap(true);
        m_pinStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const QRect above = Control(kEditWait3)->geometry();
        const QRect below = Control(IDOK)->geometry();
        const int left = Control(kEditCardNumber)->geometry().left();
        m_pinStatus->setGeometry(left, above.bottom() + above.height() / 2,
                                 width() - left - above.left() / 2,
                                 below.top() - above.bottom() - above.height());
    }
    m_pinStatus->setText(QStringLiteral("Reading the PIN from the keyring..."));
    m_pinStatus->show();

    if (m_mailbox)
        m_mailbox->Close();
    m_mailbox = std::make_shared<PinMailbox>();
    m_mailbox->dialog = this;
    m_engine->Pins().LoadLater(
        [mailbox = m_mailbox](PinAnswer answer) { mailbox->Deliver(std::move(answer)); });
    return true;
}

void CSetupDlg::TakePin(const PinAnswer& answer) {
    if (!m_engine)
        return;
    m_engine->TakePin(answer);
    if (m_saving)
        return;  // the status says that the PIN is being saved
    if (answer.kind == PinAnswer::Kind::kUnavailable) {
        m_pinStatus->setText(
            QStringLiteral("The keyring could not be read (%1). The stored PIN is kept unless "
                           "you type a new one.")
                .arg(QString::fromStdString(answer.reason)));
        return;
    }
    m_pinStatus->clear();
    m_pinStatus->hide();
    m_loadedPin = m_engine->GetSetting(kPinKey);
    // What the user typed meanwhile stays.
    auto* edit = qobject_cast<QLineEdit*>(Control(kEditCardPin));
    if (edit && edit->text().isEmpty())
        edit->setText(QString::fromLatin1(m_loadedPin.data(), qsizetype(m_loadedPin.size())));
}

void CSetupDlg::OnOK() {
    if (m_saving)
        return;  // the Enter key while the keyring is still being waited for
    UpdateData(true);

    // Every key but the message, changed or not, so that keys read as
    // defaults become explicit entries; the PIN only when the keyring
    // answered or the user typed one, so that a keyring that could not be
    // read never loses its PIN.
    const bool pinRead = m_engine->LoadedPin().kind != PinAnswer::Kind::kUnavailable;
    const bool pinTyped = m_strCardPin != m_loadedPin;
    const std::string callMinderOnly = std::to_string(m_nCallMinderOnly);
    std::vector<std::pair<std::string, std::string>> settings = {
        {"DialString", m_strDialString},
        {"CommPort", m_strCommPort},
        {"AccessDigit", m_strAccessDigit},
        {"Wait0", m_strWait0},
        {"AccessNumber", m_strAccessNumber},
        {"Wait1", m_strWait1},
        {"CreditCardNumber", m_strCardNumber},
        {kPinKey, m_strCardPin},
        {"Wait2", m_strWait2},
        {"Number", m_strNumber},
        {"Wait3", m_strWait3},
        {"CallMinderOnly", callMinderOnly},
    };
    if (!pinRead && !pinTyped)
        std::erase_if(settings, [](const auto& setting) { return setting.first == kPinKey; });
    m_saving = true;
    const CPageEngine::SaveResult saved = m_engine->SetSettings(
        settings, [this](const std::string& pin) { return StorePinAnswering(pin); });
    m_saving = false;

    const QString title = QString::fromLatin1(LoadResourceString(kStringAppTitle));
    if (!saved.file) {
        // Nothing was saved, the PIN neither; the dialog stays open so that
        // nothing typed is lost.
        QString text = QStringLiteral("The settings could not be saved.");
        if (!saved.file.Detail().empty())
            text += QStringLiteral("\n\n") + QString::fromStdString(saved.file.Detail());
        QMessageBox::warning(this, title, text);
        return;
    }
    if (!saved.pin) {
        // A keyring that did not answer in time may still take the PIN
        // later: say only what is known.
        QString text = QStringLiteral(
                           "The settings were saved, but the keyring did not confirm the PIN "
                           "(%1), so it may not have been stored.")
                           .arg(QString::fromStdString(saved.pin.Detail()));
        if (!m_strCardNumber.empty())
            text += QStringLiteral(
                " Without a stored PIN it will be asked for when the monitor "
                "opens.");
        QMessageBox::warning(this, title, text);
    }

    CTemplateDialog::OnOK();
}

void CSetupDlg::OnCancel() {
    if (!m_saving)
        CTemplateDialog::OnCancel();
}

PinStoreResult CSetupDlg::StorePinAnswering(const std::string& pin) {
    // The result comes on the keyring's thread: it is kept here and the wait
    // is ended on this one. A wait ended early (the application quitting)
    // leaves the late result to nobody.
    struct Waiting {
        std::mutex mutex;
        QEventLoop* loop = nullptr;
        std::optional<PinStoreResult> result;
    };
    auto waiting = std::make_shared<Waiting>();
    QEventLoop loop;
    waiting->loop = &loop;

    const QString status = m_pinStatus->text();
    const bool statusShown = m_pinStatus->isVisible();
    m_pinStatus->setText(QStringLiteral("Saving the PIN to the keyring..."));
    m_pinStatus->show();
    // Only the controls that take input now rest, and only they wake again.
    QList<QWidget*> resting;
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != m_pinStatus && control->isEnabled()) {
            control->setEnabled(false);
            resting.append(control);
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);

    m_engine->Pins().StoreLater(pin, [waiting](PinStoreResult result) {
        std::lock_guard lock(waiting->mutex);
        waiting->result = std::move(result);
        if (waiting->loop)
            QMetaObject::invokeMethod(waiting->loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    {
        std::unique_lock lock(waiting->mutex);
        if (!waiting->result) {
            lock.unlock();
            loop.exec();
        }
    }

    QApplication::restoreOverrideCursor();
    for (QWidget* control : resting)
        control->setEnabled(true);
    m_pinStatus->setText(status);
    m_pinStatus->setVisible(statusShown);

    std::lock_guard lock(waiting->mutex);
    waiting->loop = nullptr;
    if (!waiting->result)
        return PinNotStored("the window closed before the keyring answered");
    return *waiting->result;
}
