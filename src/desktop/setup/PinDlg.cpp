/*
 * Ties the prompt's edit to m_strPin: the member fills it on opening, and OK reads it back.
 */
#include "setup/PinDlg.h"

#include "res/Resource.h"

namespace {
constexpr int kEditPin = 103;
}

CPinDlg::CPinDlg(QWidget* parent) : CTemplateDialog(kPinTemplate, parent) {}

CPinDlg::~CPinDlg() = default;

void CPinDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(kEditPin, m_strPin);
}

void CPinDlg::OnOK() {
    UpdateData(true);
    CTemplateDialog::OnOK();
}
