// The setup dialog and the PIN prompt on the user's real INI file and the
// real keyring of the test session.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <map>
#include <vector>

#include "DialogChecks.h"
#include "Patience.h"
#include "res/DialogColours.h"
#include "res/DialogRenderer.h"
#include "res/Resource.h"
#include "settings/PinStore.h"
#include "setup/PinDlg.h"
#include "setup/SetupDlg.h"

namespace {

// The setup dialog's edits, each with its INI key.
struct EditKey {
    int id;
    const char* key;
};
// CreditCardPin is listed because it has an edit like the others, but its value belongs in the
// keyring. Loops that read the INI file must therefore skip kPinEdit, while loops over the edits
// themselves include it.
const std::vector<EditKey> kEdits = {
    {114, "DialString"},
    {115, "CommPort"},
    {103, "AccessDigit"},
    {104, "Wait0"},
    {105, "AccessNumber"},
    {106, "Wait1"},
    {108, "CreditCardNumber"},
    {109, "CreditCardPin"},
    {110, "Wait2"},
    {111, "Number"},
    {112, "Wait3"},
};
constexpr int kCheckBox = 117;
constexpr int kPinEdit = 109;

// A missing edit ends the whole test program through qFatal, so callers use the result without a
// null check.
QLineEdit* Edit(const QWidget& dialog, int id) {
    auto* edit = FindControl<QLineEdit>(dialog, id);
    if (edit == nullptr)
        qFatal("no edit %d", id);
    return edit;
}

QCheckBox* Box(const QWidget& dialog) {
    return FindControl<QCheckBox>(dialog, kCheckBox);
}

// The click is delivered before this returns, so callers can check the dialog's state on the next
// line.
void Click(const QWidget& dialog, int id) {
    QTest::mouseClick(FindControl<QPushButton>(dialog, id), Qt::LeftButton);
}

// The line under the edits that tells how the keyring answered; hidden once
// the PIN came.
QLabel* PinStatus(const QWidget& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("pinStatus"));
}
// Qt counts a label as visible only while its window is shown too. Ask this after show(), or a
// hidden dialog would pass as one whose PIN has come. A missing label counts as not arrived.
bool PinArrived(const QWidget& dialog) {
    return PinStatus(dialog) != nullptr && !PinStatus(dialog)->isVisible();
}

// Sends real key presses, because setText would bypass a validator on the edit. An empty text just
// leaves the edit empty.
void Retype(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// An unreachable keyring ends the program, so that it is not mistaken for one without a PIN.
// Callers that accept both no entry and an empty PIN use value_or("").
std::optional<std::string> KeyringPin() {
    const PinAnswer answer = DefaultPinStore().Load();
    if (answer.kind == PinAnswer::Kind::kUnavailable)
        qFatal("the keyring cannot be read: %s", answer.reason.c_str());
    if (answer.kind == PinAnswer::Kind::kPin)
        return answer.pin;
    return std::nullopt;
}

// The ids of the controls that Tab visits, from the focus at opening.
std::vector<int> TabWalk(QWidget& dialog, int steps) {
    std::vector<int> ids;
    for (int i = 0; i < steps; ++i) {
        QWidget* focus = dialog.focusWidget();
        if (focus == nullptr)
            break;
        // The id is noted before Tab is pressed, so the first entry is the control focused at
        // opening. If the focus is lost, the list stays short and the comparison with the expected
        // order fails.
        ids.push_back(ControlId(*focus));
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return ids;
}

}  // namespace

// Each case starts from the state that init() makes, no INI file and an empty PIN, and adds what
// it needs before it opens a dialog. Results are mostly read back from the file and the keyring,
// not from the dialog that saved them.
class SetupDialogTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        ApplyDialogColours();
        // A dark desktop theme must not reach the dialogs.
        QApplication::setPalette(DarkThemePalette());
        // Lets the palette change reach the application before the first dialog is built.
        QCoreApplication::processEvents();
    }

    // Runs before each data row as well. The keyring keeps its PIN between cases, so it is emptied
    // here; if that fails, Qt Test does not run the case.
    void init() {
        RemoveIni();
        QVERIFY(DefaultPinStore().Store(""));
    }

    void cleanup() { RemoveIni(); }

    void opensWithDefaultsWithoutAnIniFile() {
        CSetupDlg dialog;
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
        for (const EditKey& e : kEdits) {
            // Stays empty for the edits without a default. That includes the PIN edit, since
            // init() stored an empty PIN.
            QString expected;
            if (e.id == 114)
                expected = QStringLiteral("ATM1DT");
            if (e.id == 115)
                expected = QStringLiteral("1");
            if (e.id == 112)
                expected = QStringLiteral(",,,,,");
            QCOMPARE(Edit(dialog, e.id)->text(), expected);
        }
        QVERIFY(!Box(dialog)->isChecked());
        QCOMPARE(dialog.focusWidget(), Edit(dialog, 114));
        QVERIFY(!ReadIni());  // opening writes nothing
    }

    void okWritesEveryKeyButTheMessage_data() {
        QTest::addColumn<bool>("typeValues");
        QTest::newRow("unchanged, OK button") << false;
        QTest::newRow("typed, Enter key") << true;
    }
    void okWritesEveryKeyButTheMessage() {
        QFETCH(bool, typeValues);
        std::map<int, QString> values;
        {
            // The inner block destroys this dialog before a second one reads the stored values
            // back.
            CSetupDlg dialog;
            dialog.show();
            if (typeValues) {
                for (const EditKey& e : kEdits) {
                    Retype(Edit(dialog, e.id), QStringLiteral("v%1,").arg(e.id));
                }
                // The loop above typed "v115," here, but the port edit takes only digits, so it
                // gets a plain 3. The PIN becomes 4711, a text that can be searched for in the
                // file later.
                Retype(Edit(dialog, 115), QStringLiteral("3"));
                Retype(Edit(dialog, kPinEdit), QStringLiteral("4711"));
                QTest::mouseClick(Box(dialog), Qt::LeftButton);
            }
            // Takes what the edits hold, not what was typed, so the row without typing compares
            // the defaults in the same way.
            for (const EditKey& e : kEdits)
                values[e.id] = Edit(dialog, e.id)->text();
            // One OK, one replacement of the file: killed at any moment, it
            // holds all the old keys or all the new ones.
            IniWrites writes;
            if (typeValues) {
                // Return is pressed in an ordinary edit, not on the button, so this also checks
                // that Enter acts as OK from there.
                QTest::keyClick(Edit(dialog, 111), Qt::Key_Return);
            } else {
                Click(dialog, IDOK);
            }
            QCOMPARE(writes.Count(), 1);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(!dialog.isVisible());
        }

        for (const EditKey& e : kEdits) {
            if (e.id == kPinEdit)
                continue;
            QCOMPARE(QString::fromStdString(IniValue(e.key)), values[e.id]);
        }
        QCOMPARE(IniValue("CallMinderOnly"), std::string(typeValues ? "1" : "0"));
        // IniValue gives "<missing>" for a key that is not in the file, which tells it apart from
        // a key stored with an empty value.
        QCOMPARE(IniValue("CreditCardPin"), std::string("<missing>"));
        QCOMPARE(IniValue("Message"), std::string("<missing>"));
        QCOMPARE(KeyringPin().value_or(""), values[kPinEdit].toStdString());
        if (typeValues)
            QVERIFY(!ReadIni()->contains("4711"));

        CSetupDlg again;
        again.show();
        // The PIN comes from the keyring some time after show(), and the loop below compares the
        // PIN edit too, so it has to wait.
        QTRY_VERIFY(PinArrived(again));
        for (const EditKey& e : kEdits)
            QCOMPARE(Edit(again, e.id)->text(), values[e.id]);
        QCOMPARE(Box(again)->isChecked(), typeValues);
    }

    // Typed text longer than a load keeps would page with its cut form, and
    // letters in the port would open port 0: the edits take neither.
    void theEditsTakeWhatTheMonitorReads() {
        {
            CSetupDlg dialog;
            dialog.show();
            Retype(Edit(dialog, 111), QString(63, QLatin1Char('5')));
            Retype(Edit(dialog, 114), QStringLiteral("ATM1DT9999"));
            Retype(Edit(dialog, 115), QStringLiteral("1a2b"));
            Retype(Edit(dialog, kPinEdit), QString(40, QLatin1Char('7')));
            Click(dialog, IDOK);
        }
        // 63 typed digits leave 31, the ten characters of ATM1DT9999 leave nine, "1a2b" loses its
        // letters and becomes 12, and 40 PIN digits leave 32.
        QCOMPARE(IniValue("Number"), std::string(31, '5'));
        QCOMPARE(IniValue("DialString"), std::string("ATM1DT999"));
        QCOMPARE(IniValue("CommPort"), std::string("12"));
        QCOMPARE(KeyringPin().value_or(""), std::string(32, '7'));
    }

    void anEmptiedEditStoresAnEmptyEntry() {
        {
            CSetupDlg dialog;
            dialog.show();
            Edit(dialog, 112)->clear();
            Click(dialog, IDOK);
        }
        // The key must be there with an empty value. Wait3 has the default ",,,,,", which would
        // come back in the next dialog if the key were left out.
        QCOMPARE(IniValue("Wait3"), std::string());
        CSetupDlg again;
        again.show();
        QCOMPARE(Edit(again, 112)->text(), QString());
    }

    void closingWithoutOkWritesNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Close") << "close";
    }
    void closingWithoutOkWritesNothing() {
        QFETCH(QString, how);
        // Holds a comment, and values that differ from the defaults, so that any rewrite of the
        // file shows in the byte for byte comparison at the end.
        const QByteArray before = "; mine\n[Tarvox]\nWait3=;;\nNumber=555\n";
        WriteIni(before);
        QVERIFY(DefaultPinStore().Store("2468"));

        CSetupDlg dialog;
        dialog.show();
        // Waits for the stored PIN, so that typing 1111 really replaces a loaded value and the
        // dialog has a change to throw away.
        QTRY_COMPARE(Edit(dialog, kPinEdit)->text(), QStringLiteral("2468"));
        Retype(Edit(dialog, 112), QStringLiteral("changed"));
        Retype(Edit(dialog, kPinEdit), QStringLiteral("1111"));
        QTest::mouseClick(Box(dialog), Qt::LeftButton);
        if (how == "cancel") {
            Click(dialog, IDCANCEL);
        } else if (how == "escape") {
            QTest::keyClick(Edit(dialog, 112), Qt::Key_Escape);
        } else {
            dialog.close();
        }
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(ReadIni().value_or("<gone>"), before);
        QCOMPARE(KeyringPin().value_or("<none>"), std::string("2468"));
    }

    void callMinderOnlyShowsAsTickAndSavesZeroOrOne_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("2") << QByteArray("2") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("not a number") << QByteArray("yes") << false;
    }
    // A stored 2 shows as a tick and is saved as 1, while "yes" shows no tick and is saved as 0.
    // The old text of the key does not survive OK.
    void callMinderOnlyShowsAsTickAndSavesZeroOrOne() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, ticked);
        WriteIni("[Tarvox]\nCallMinderOnly=" + stored + "\n");
        CSetupDlg dialog;
        dialog.show();
        QCOMPARE(Box(dialog)->isChecked(), ticked);
        Click(dialog, IDOK);
        QCOMPARE(IniValue("CallMinderOnly"), std::string(ticked ? "1" : "0"));
    }

    void theMessageAndTheRestOfTheFileSurviveSaves() {
        WriteIni(
            "; kept as written\n[Ports]\nCOM1=/dev/ttyACM0\n\n[Tarvox]\nMessage=(12) u-3x\n"
            "Number=555\n");
        // Saves twice, so that the second save works on a file which the first one has already
        // rewritten.
        for (const QString& number : {QStringLiteral("777"), QStringLiteral("888")}) {
            CSetupDlg dialog;
            dialog.show();
            Retype(Edit(dialog, 111), number);
            Click(dialog, IDOK);
            QCOMPARE(IniValue("Number"), number.toStdString());
        }
        const QByteArray text = ReadIni().value_or("");
        QVERIFY(text.contains("Message=(12) u-3x\n"));
        QVERIFY(text.contains("; kept as written\n"));
        // Reads the port through the settings class as well, to show that the other section can
        // still be parsed after the saves.
        QCOMPARE(CProfileStore(IniPath().toStdString()).ReadString("Ports", "COM1", "", 64),
                 std::string("/dev/ttyACM0"));
    }

    void tabGoesThroughTheControlsInTemplateOrder() {
        CSetupDlg setup;
        setup.show();
        const std::vector<int> setupOrder = {114, 115, 103, 104,  105,      106, 108, 109,
                                             110, 111, 112, IDOK, IDCANCEL, 117, 114};
        // Fifteen steps over fourteen controls: the last entry is 114 again, which shows that Tab
        // wraps round to the first edit.
        QCOMPARE(TabWalk(setup, 15), setupOrder);

        CPinDlg pin;
        pin.show();
        QCOMPARE(TabWalk(pin, 3), (std::vector<int>{103, IDOK, 103}));
    }

    void pinEditsMaskWhatIsTyped() {
        QVERIFY(DefaultPinStore().Store("9753"));
        CSetupDlg setup;
        setup.show();
        CPinDlg prompt;
        prompt.show();
        for (QLineEdit* edit : {Edit(setup, kPinEdit), Edit(prompt, 103)}) {
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            // The setup dialog may already show the stored PIN, while the prompt starts empty.
            // Either way the edit ends up with 9753, so one set of checks serves both.
            if (edit->text().isEmpty())
                QTest::keyClicks(edit, QStringLiteral("9753"));
            QCOMPARE(edit->text(), QStringLiteral("9753"));
            QVERIFY(!edit->displayText().contains(QLatin1Char('9')));
            // One mask character for each of the four digits.
            QCOMPARE(edit->displayText().size(), 4);
        }
    }

    void anIniFileThatCannotBeWrittenKeepsTheDialogOpen() {
        // A file where the settings folder should be: nothing can be
        // written below it, whoever runs the test.
        const QString folder = QFileInfo(IniPath()).path();
        // The folder has to go before a plain file can take its name; its parent is then made
        // again in case it is missing.
        QDir(folder).removeRecursively();
        QDir().mkpath(QFileInfo(folder).path());
        {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }

        CSetupDlg dialog;
        dialog.show();
        Retype(Edit(dialog, 111), QStringLiteral("5550100"));
        const SeenMessageBox box = AnswerMessageBox([&] { Click(dialog, IDOK); });
        QVERIFY(box.seen);
        QVERIFY2(box.text.startsWith(QStringLiteral("The settings could not be saved.")),
                 qPrintable(box.text));
        // The keyring works in this case, so the box may speak only of the settings.
        QVERIFY2(!box.text.contains(QStringLiteral("PIN")), "the keyring took the PIN");
        CheckDialogPicture(box.picture, box.labelRect, QStringLiteral("setup-save-failed"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(Edit(dialog, 111)->text(), QStringLiteral("5550100"));

        // Once the cause is gone, the same OK saves what was typed.
        RemoveIni();
        // RemoveIni has cleared the blocking file, so this OK must raise no box. Nothing is typed
        // again: 5550100 has to come from the dialog that stayed open.
        const SeenMessageBox none = AnswerMessageBox([&] { Click(dialog, IDOK); });
        QVERIFY(!none.seen);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(IniValue("Number"), std::string("5550100"));
    }

    void pinPromptGivesTheTypedTextOnlyOnOk_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("pin");
        QTest::newRow("OK button") << "ok"
                                   << "4711";
        QTest::newRow("Enter key") << "enter"
                                   << "4711";
        QTest::newRow("Escape") << "escape"
                                << "";
        QTest::newRow("Close") << "close"
                               << "";
    }
    void pinPromptGivesTheTypedTextOnlyOnOk() {
        QFETCH(QString, how);
        QFETCH(QString, pin);
        CPinDlg prompt;
        prompt.show();
        QCOMPARE(prompt.windowTitle(), QStringLiteral("PIN"));
        // The prompt has no Cancel button, which leaves Escape and closing the window as the ways
        // to refuse.
        QVERIFY(FindControl(prompt, IDCANCEL) == nullptr);
        QCOMPARE(prompt.focusWidget(), Edit(prompt, 103));
        QTest::keyClicks(Edit(prompt, 103), QStringLiteral("4711"));
        if (how == "ok") {
            Click(prompt, IDOK);
        } else if (how == "enter") {
            QTest::keyClick(Edit(prompt, 103), Qt::Key_Return);
        } else if (how == "escape") {
            QTest::keyClick(Edit(prompt, 103), Qt::Key_Escape);
        } else {
            prompt.close();
        }
        QVERIFY(!prompt.isVisible());
        // GetPin is read after the prompt has closed. 4711 was typed in every row, so the empty
        // result for Escape and Close shows that the text was dropped.
        QCOMPARE(QString::fromStdString(prompt.GetPin()), pin);
        // The prompt saves nothing.
        QVERIFY(!ReadIni());
        // init() left an empty PIN, so a 4711 here would mean that the prompt had stored it.
        QCOMPARE(KeyringPin().value_or(""), std::string());
    }

    void dialogsLookRight() {
        WriteIni("[Tarvox]\nNumber=5550100\nCreditCardNumber=123456789012\nWait0=,,\n");
        QVERIFY(DefaultPinStore().Store("4711"));
        CSetupDlg setup;
        setup.show();
        // The status line under the edits is hidden only once the PIN is there. A picture taken
        // earlier could still show it and differ from run to run.
        QTRY_VERIFY(PinArrived(setup));
        CheckDialogPicture(setup.grab().toImage(), FirstLabelRect(setup), QStringLiteral("setup"));
        CPinDlg prompt;
        prompt.show();
        // Typed so that the picture shows the masked characters, not an empty edit.
        QTest::keyClicks(Edit(prompt, 103), QStringLiteral("4711"));
        CheckDialogPicture(prompt.grab().toImage(), FirstLabelRect(prompt), QStringLiteral("pin"));
    }
};

// Makes the QApplication that the widgets need and runs the private slots as cases, in the order
// they are declared.
QTEST_MAIN(SetupDialogTest)
#include "SetupDialogTest.moc"
