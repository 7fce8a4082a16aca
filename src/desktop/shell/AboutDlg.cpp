/*
 * Builds the About box from its template and names the widget.
 */
#include "shell/AboutDlg.h"

#include "res/Resource.h"

CAboutDlg::CAboutDlg(QWidget* parent) : CTemplateDialog(kAboutTemplate, parent) {
    setObjectName(QStringLiteral("aboutDialog"));
}
