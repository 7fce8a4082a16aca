#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "res/TemplateDialog.h"
#include "settings/PinStore.h"

class CPageEngine;
class QLabel;
struct PinAnswer;

// The setup dialog: shows every setting but the page message and saves them
// all when the user confirms. It opens at once: the PIN follows when the
// keyring answers, and a keyring that cannot be read keeps its PIN unless the
// user types a new one.
class CSetupDlg : public CTemplateDialog {
    Q_OBJECT
  public:
    explicit CSetupDlg(QWidget* parent = nullptr);
    ~CSetupDlg() override;

    std::string m_strAccessDigit;
    std::string m_strWait0;
    std::string m_strAccessNumber;
    std::string m_strWait1;
    std::string m_strCardNumber;
    std::string m_strCardPin;
    std::string m_strWait2;
    std::string m_strNumber;
    std::string m_strWait3;
    std::string m_strDialString;
    std::string m_strCommPort;
    int16_t m_nCallMinderOnly = 0;

  protected:
    void DoDataExchange(CDataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

  private:
    struct PinMailbox;
    // The keyring's answer, on the dialog's thread.
    void TakePin(const PinAnswer& answer);
    // Stores the PIN while the window goes on answering (a keyring that
    // hangs takes its time to fail), with the dialog's input off meanwhile.
    PinStoreResult StorePinAnswering(const std::string& pin);

    std::unique_ptr<CPageEngine> m_engine;
    std::shared_ptr<PinMailbox> m_mailbox;
    // What the PIN edit was given from the keyring: empty while it has not
    // answered or could not be read.
    std::string m_loadedPin;
    QLabel* m_pinStatus = nullptr;
    // OK is storing the PIN: OK and Cancel wait for it.
    bool m_saving = false;
};
