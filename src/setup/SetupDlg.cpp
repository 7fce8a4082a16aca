/*
 * Fills the setup dialog from the settings and writes them back on OK. OnInitDialog reads each
 * value through a CPageEngine into a member, then UpdateData(false) shows them; OnOK collects the
 * edits with UpdateData(true) before it writes. The members are thus the path between controls and
 * settings, with DoDataExchange pairing each one with its control. A failed file write keeps the
 * dialog open, while a failure of the keyring alone only warns.
 */
#include "setup/SetupDlg.h"

#include <QMessageBox>
#include <charconv>
#include <string_view>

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

// Reads leading decimal digits, with a minus sign allowed: "12x" gives 12. Text that does not
// begin with a number, or a number too large for int, leaves value at 0; an int beyond 16 bits
// wraps, so "70000" gives 4464.
int16_t DecimalValue(const std::string& text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return static_cast<int16_t>(value);
}

}  // namespace

CSetupDlg::CSetupDlg(QWidget* parent) : CTemplateDialog(kSetupTemplate, parent) {}

CSetupDlg::~CSetupDlg() = default;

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

    const CPageEngine engine;
    m_strDialString = engine.GetSetting("DialString");
    m_strCommPort = engine.GetSetting("CommPort");
    m_strAccessDigit = engine.GetSetting("AccessDigit");
    m_strWait0 = engine.GetSetting("Wait0");
    m_strAccessNumber = engine.GetSetting("AccessNumber");
    m_strWait1 = engine.GetSetting("Wait1");
    m_strCardNumber = engine.GetSetting("CreditCardNumber");
    m_strCardPin = engine.GetSetting(kPinKey);
    m_strWait2 = engine.GetSetting("Wait2");
    m_strNumber = engine.GetSetting("Number");
    m_strWait3 = engine.GetSetting("Wait3");
    m_nCallMinderOnly = DecimalValue(engine.GetSetting("CallMinderOnly"));

    // Runs after the members are filled, since it copies them into the controls.
    UpdateData(false);
    return true;
}

void CSetupDlg::OnOK() {
    UpdateData(true);

    // Every key but the message, changed or not, so that keys read as
    // defaults become explicit entries. A write that does not reach its
    // store is reported: the file's first reason, and whether the PIN failed.
    std::string fileError;
    bool fileFailed = false;
    bool pinFailed = false;
    {
        CPageEngine engine;
        // Needs a name of its own: the table below holds pointers, and a temporary string would be
        // gone before the loop reads it.
        const std::string callMinderOnly = std::to_string(m_nCallMinderOnly);
        const std::pair<const char*, const std::string*> writes[] = {
            {"DialString", &m_strDialString},
            {"CommPort", &m_strCommPort},
            {"AccessDigit", &m_strAccessDigit},
            {"Wait0", &m_strWait0},
            {"AccessNumber", &m_strAccessNumber},
            {"Wait1", &m_strWait1},
            {"CreditCardNumber", &m_strCardNumber},
            {kPinKey, &m_strCardPin},
            {"Wait2", &m_strWait2},
            {"Number", &m_strNumber},
            {"Wait3", &m_strWait3},
            {"CallMinderOnly", &callMinderOnly},
        };
        // A failed write does not stop the loop, so the remaining keys are still tried.
        for (const auto& [key, value] : writes) {
            engine.SetSetting(key, *value);
            const CPageEngine::WriteResult& result = engine.LastWriteResult();
            if (result.ok)
                continue;
            // The PIN's write also clears any entry an older setup left in
            // the file, so its failure may be the keyring's, the file's or
            // both: the file store keeps its own reason.
            const std::string& fileReason = engine.Profile().LastError();
            // Compares the text, not the pointers.
            const bool isPin = std::string_view(key) == kPinKey;
            // A PIN error that differs from the file store's reason is put down to the keyring.
            // With an empty file reason only pinFailed is set; with the same text in both, only
            // the file is blamed; with a different, non-empty file reason, both are.
            if (isPin && result.error != fileReason)
                pinFailed = true;
            if ((!isPin || !fileReason.empty()) && !fileFailed) {
                fileFailed = true;
                fileError = isPin ? fileReason : result.error;
            }
        }
    }

    const QString title = QString::fromLatin1(LoadResourceString(kStringAppTitle));
    QString pinText =
        QStringLiteral("The PIN could not be stored in the keyring, so it was not saved.");
    if (!m_strCardNumber.empty()) {
        pinText += QStringLiteral(" It will be asked for when the monitor opens.");
    }
    if (fileFailed) {
        // The dialog stays open so that nothing typed is lost.
        QString text = QStringLiteral("The settings could not be saved.");
        if (!fileError.empty())
            text += QStringLiteral("\n\n") + QString::fromStdString(fileError);
        if (pinFailed)
            text += QStringLiteral("\n\n") + pinText;
        QMessageBox::warning(this, title, text);
        return;
    }
    // Only the PIN failed here: the file writes went through, so after the warning the dialog
    // still goes on to the base OnOK.
    if (pinFailed)
        QMessageBox::warning(this, title, pinText);

    CTemplateDialog::OnOK();
}
