#pragma once

#include <cstdint>
#include <string>

#include "res/TemplateDialog.h"

// The setup dialog: shows every setting but the page message and saves them
// all when the user confirms.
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
};
