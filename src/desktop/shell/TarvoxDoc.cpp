#include "shell/TarvoxDoc.h"

#include <QFileDialog>
#include <QFileInfo>

#include "res/MenuTable.h"
#include "res/Resource.h"

CTarvoxDoc::CTarvoxDoc() {
    OnCommand(ID_FILE_SAVE, [this] { OnFileSave(); });
}

bool CTarvoxDoc::OnNewDocument() {
    SetTitle(QString::fromLatin1(LoadResourceString(kStringUntitled)));
    return true;
}

bool CTarvoxDoc::OnOpenDocument(const QString& path) {
    SetTitle(QFileInfo(path).fileName());
    return true;
}

void CTarvoxDoc::SetTitle(const QString& title) {
    m_title = title;
    if (m_titleChanged)
        m_titleChanged();
}

void CTarvoxDoc::OnFileSave() {
    // The document has nothing to store, so no file is written and the
    // document keeps its title: claiming it now lives in a file that was
    // never written would mislead the next Open.
    QFileDialog dialog(m_owner, QStringLiteral("Save As"));
    dialog.setObjectName(QStringLiteral("saveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(m_title);
    dialog.exec();
}
