#pragma once

#include "res/TemplateDialog.h"

// The About box: template 100 with the application icon, the version text
// and OK. OK, Escape and the system menu's Close all end it.
class CAboutDlg : public CTemplateDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
