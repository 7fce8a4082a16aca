// The setup dialog when the keyring cannot be reached: the other settings are
// saved, and the user is told that the PIN was not.

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "DialogChecks.h"
#include "res/DialogColours.h"
#include "res/DialogRenderer.h"
#include "res/Resource.h"
#include "setup/SetupDlg.h"

// Runs the setup dialog with the session bus address pointing at a path that does not exist, so
// that storing the PIN fails while the INI file can still be written. Each data row fills in the
// card number, PIN and number, presses OK and catches the message box this raises. The case then
// checks the wording of the box, that the dialog closed as accepted, and what reached the INI
// file. The file is removed after each row.
class PinStoreDownTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        // Before anything reaches the session bus: the keyring is then gone
        // for the whole program.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumido-test-bus");
        ApplyDialogColours();
    }

    void cleanup() { RemoveIni(); }

    void theOtherSettingsAreSavedAndThePinIsReported_data() {
        QTest::addColumn<QString>("cardNumber");
        QTest::addColumn<bool>("toldItWillBeAsked");
        QTest::newRow("with a card number") << "123456789" << true;
        QTest::newRow("without a card number") << "" << false;
    }
    void theOtherSettingsAreSavedAndThePinIsReported() {
        QFETCH(QString, cardNumber);
        QFETCH(bool, toldItWillBeAsked);
        CSetupDlg dialog;
        dialog.show();
        FindControl<QLineEdit>(dialog, 108)->setText(cardNumber);
        QTest::keyClicks(FindControl<QLineEdit>(dialog, 109), QStringLiteral("4711"));
        FindControl<QLineEdit>(dialog, 111)->setText(QStringLiteral("5550100"));

        // The click is handed over as a callback, so that the helper can catch the box that OK
        // raises and return its text.
        const SeenMessageBox box = AnswerMessageBox(
            [&] { QTest::mouseClick(FindControl<QPushButton>(dialog, IDOK), Qt::LeftButton); });
        QVERIFY(box.seen);
        QVERIFY2(box.text.contains(QStringLiteral("PIN")) &&
                     box.text.contains("settings were saved") &&
                     box.text.contains("may not have been stored"),
                 qPrintable(box.text));
        // With "123456789" the box must add this sentence; with an empty card number it must leave
        // it out.
        QCOMPARE(box.text.contains(QStringLiteral("asked for when the monitor opens")),
                 toldItWillBeAsked);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        QCOMPARE(IniValue("Number"), std::string("5550100"));
        QCOMPARE(IniValue("CreditCardNumber"), cardNumber.toStdString());
        // The PIN must not fall back into the INI file when the keyring refuses it.
        QVERIFY(!ReadIni().value_or("").contains("4711"));
    }
};

QTEST_MAIN(PinStoreDownTest)
#include "PinStoreDownTest.moc"
