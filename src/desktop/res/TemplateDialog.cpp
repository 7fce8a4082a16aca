/*
 * Runs a dialog from its template: the constructor builds the controls and wires the buttons, and
 * each opening fills the controls through OnInitDialog. UpdateData makes a CDataExchange with a
 * direction and passes it to DoDataExchange, so one list of fields serves loading and saving. OK
 * saves before it closes; Cancel leaves the members as they were.
 */
#include "res/TemplateDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "res/DialogRenderer.h"
#include "res/DialogTemplate.h"
#include "res/Resource.h"

void CDataExchange::Text(int id, std::string& value) {
    auto* edit = qobject_cast<QLineEdit*>(Control(id));
    if (edit == nullptr)
        return;
    if (m_save) {
        // Characters outside Latin-1 have no byte here and do not survive the trip.
        value = edit->text().toLatin1().toStdString();
    } else {
        edit->setText(QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())));
    }
}

void CDataExchange::Check(int id, int16_t& value) {
    auto* box = qobject_cast<QAbstractButton*>(Control(id));
    if (box == nullptr)
        return;
    if (m_save) {
        value = box->isChecked() ? 1 : 0;
    } else {
        box->setChecked(value != 0);
    }
}

QWidget* CDataExchange::Control(int id) const {
    return FindControl(m_dialog, id);
}

CTemplateDialog::CTemplateDialog(int templateId, QWidget* parent) : QDialog(parent) {
    if (const DialogTemplate* tmpl = FindDialogTemplate(templateId))
        RenderTemplate(*this, *tmpl);
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        const int id = ControlId(*button);
        connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
}

CTemplateDialog::~CTemplateDialog() = default;

bool CTemplateDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return true;
}

QWidget* CTemplateDialog::Control(int id) const {
    return FindControl(*this, id);
}

void CTemplateDialog::setVisible(bool visible) {
    // Each opening initialises the dialog afresh, before it is first drawn.
    if (visible && !isVisible() && OnInitDialog()) {
        // A false return from OnInitDialog skips this, leaving the focus where the override put
        // it.
        if (QWidget* first = FirstTabStop())
            first->setFocus(Qt::TabFocusReason);
    }
    QDialog::setVisible(visible);
}

QWidget* CTemplateDialog::FirstTabStop() const {
    // The focus chain is a ring, so coming back to the dialog ends the search. isVisibleTo is used
    // because the dialog itself is still hidden.
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled() && w->isVisibleTo(this) &&
            isAncestorOf(w)) {
            return w;
        }
    }
    return nullptr;
}

void CTemplateDialog::DoDataExchange(CDataExchange& /*dx*/) {}

bool CTemplateDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CTemplateDialog::OnOK() {
    UpdateData(true);
    // EndDialog calls QDialog::done directly; accept() would lead back into OnOK without end.
    EndDialog(QDialog::Accepted);
}

void CTemplateDialog::OnCancel() {
    EndDialog(QDialog::Rejected);
}

void CTemplateDialog::OnCommand(int id) {
    if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    }
}
