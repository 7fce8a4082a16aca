#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

struct DialogTemplate;

// Moves values between a dialog's controls and its members, one control at a
// time, in the order the dialog's DoDataExchange asks for them. Texts are
// single-byte: Latin-1 both ways. Nothing is validated or limited.
class CDataExchange {
  public:
    CDataExchange(QWidget& dialog, bool saveAndValidate)
        : m_dialog(dialog), m_save(saveAndValidate) {}

    // true: controls to members; false: members to controls.
    bool SaveAndValidate() const { return m_save; }

    // Text of edit id <-> value.
    void Text(int id, std::string& value);
    // Check state of check box id <-> value (0 or 1; any other value ticks it).
    void Check(int id, int16_t& value);

    QWidget* Control(int id) const;

  private:
    QWidget& m_dialog;
    bool m_save;
};

// A modal dialog built from a numbered template, with the life of a template
// dialog: OnInitDialog when it opens, DoDataExchange through UpdateData, OnOK
// for the OK button and the Enter key, OnCancel for Cancel, Escape and Close,
// OnCommand for every push button.
class CTemplateDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CTemplateDialog(int templateId, QWidget* parent = nullptr);
    ~CTemplateDialog() override;

    // Runs the dialog modally; returns QDialog::Accepted or QDialog::Rejected.
    int DoModal() { return exec(); }

    // Runs DoDataExchange; true: controls to members, false: members to
    // controls.
    bool UpdateData(bool saveAndValidate = true);

    QWidget* Control(int id) const;

    void setVisible(bool visible) override;
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

  protected:
    virtual void DoDataExchange(CDataExchange& dx);
    // Fills the controls from the members; true gives the focus to the first
    // tab stop.
    virtual bool OnInitDialog();
    // Takes the controls' contents into the members and closes with OK.
    virtual void OnOK();
    // Closes without taking anything.
    virtual void OnCancel();
    // A push button of the template was clicked: OK and Cancel by default;
    // other ids do nothing unless a dialog handles them.
    virtual void OnCommand(int id);

    void EndDialog(int result) { QDialog::done(result); }

  private:
    QWidget* FirstTabStop() const;
};
