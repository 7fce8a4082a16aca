#pragma once

#include <string>

#include "res/TemplateDialog.h"

// Asks for the calling-card PIN when a card number is set and no PIN is
// stored. The PIN is only handed back, never saved.
class CPinDlg : public CTemplateDialog {
    Q_OBJECT
  public:
    explicit CPinDlg(QWidget* parent = nullptr);
    ~CPinDlg() override;

    // The PIN typed before OK; empty when the prompt was closed otherwise.
    std::string GetPin() const { return m_strPin; }

    std::string m_strPin;

  protected:
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
};
