// The setup dialog when the real keyring of the test session stops answering
// (its daemon stopped with SIGSTOP): the dialog opens and works at once, says
// that the keyring could not be read, and never costs the stored PIN.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "DialogChecks.h"
#include "Patience.h"
#include "StoppedKeyring.h"
#include "res/DialogColours.h"
#include "res/DialogRenderer.h"
#include "res/Resource.h"
#include "settings/PinStore.h"
#include "setup/SetupDlg.h"

namespace {

// Drives the setup dialog while the keyring is silent, and uses StoppedKeyring to decide when an
// answer can arrive. Each test starts with 2468 stored, and 1357 is the PIN a test enters, so
// reading the keyring afterwards tells a kept PIN from a replaced one. The pinStatus label shows
// which stage the dialog has reached. The keyring is resumed before a test reads it back.
constexpr int kPinEdit = 109;
constexpr int kNumberEdit = 111;

QLineEdit* Edit(const QWidget& dialog, int id) {
    return FindControl<QLineEdit>(dialog, id);
}

QLabel* PinStatus(const QWidget& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("pinStatus"));
}

// Folds the three kinds of answer into one string, so a failed comparison prints the reason. The
// bracketed words cannot be mistaken for a PIN of digits.
std::string KeyringPin() {
    const PinAnswer answer = DefaultPinStore().Load();
    if (answer.kind == PinAnswer::Kind::kUnavailable)
        return "<unavailable: " + answer.reason + ">";
    return answer.kind == PinAnswer::Kind::kPin ? answer.pin : "<none>";
}

void ClickOk(const QWidget& dialog) {
    QTest::mouseClick(FindControl<QPushButton>(dialog, IDOK), Qt::LeftButton);
}

}  // namespace

class KeyringStoppedTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { ApplyDialogColours(); }

    void init() {
        RemoveIni();
        QVERIFY(DefaultPinStore().Store("2468"));
    }
    // Qt Test calls this after a failed test too, so a PIN left by one test does not reach the
    // next.
    void cleanup() {
        RemoveIni();
        (void)DefaultPinStore().Store("");
    }

    void opensAtOnceAndOkBeforeTheAnswerKeepsThePin() {
        WriteIni("[Tarvox]\nNumber=555\n");
        // Stopped before the dialog exists, so that its first read of the PIN cannot be answered
        // ahead of the checks.
        StoppedKeyring stopped;
        QVERIFY(stopped.Stopped());
        {
            CSetupDlg dialog;
            dialog.show();
            QVERIFY(dialog.isVisible());
            QCOMPARE(Edit(dialog, kNumberEdit)->text(), QStringLiteral("555"));
            QVERIFY(PinStatus(dialog)->isVisible());
            QVERIFY2(PinStatus(dialog)->text().contains(QStringLiteral("Reading")),
                     qPrintable(PinStatus(dialog)->text()));
            QCOMPARE(Edit(dialog, kPinEdit)->text(), QString());

            // The event loop runs while the keyring says nothing.
            bool ran = false;
            QTimer::singleShot(0, &dialog, [&ran] { ran = true; });
            QTRY_VERIFY(ran);
            // Still "Reading" after the timer has fired: the loop ran without an answer having
            // come in.
            QVERIFY(PinStatus(dialog)->text().contains(QStringLiteral("Reading")));

            // Only the number changes; the PIN field stays empty because nothing was read. If OK
            // stored that empty field, 2468 would be lost.
            Edit(dialog, kNumberEdit)->setText(QStringLiteral("5550100"));
            const SeenMessageBox box = AnswerMessageBox([&] { ClickOk(dialog); });
            QVERIFY2(!box.seen, qPrintable(box.text));
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        // Checked before the keyring resumes, which shows that saving the other settings does not
        // depend on it.
        QCOMPARE(IniValue("Number"), std::string("5550100"));
        stopped.Resume();
        QCOMPARE(KeyringPin(), std::string("2468"));
    }

    void saysItCouldNotBeReadAndKeepsThePinUntilOneIsTyped() {
        StoppedKeyring stopped;
        QVERIFY(stopped.Stopped());
        {
            CSetupDlg dialog;
            dialog.show();
            // The bus gives up on the call after about 25 s. (On failure the
            // macro waits twice as long again, to say when it would have held.)
            QTRY_VERIFY_WITH_TIMEOUT(
                PinStatus(dialog)->text().contains(QStringLiteral("could not be read")), 60000);
            QVERIFY(PinStatus(dialog)->isVisible());
            QCOMPARE(Edit(dialog, kPinEdit)->text(), QString());
            CheckDialogPicture(dialog.grab().toImage(), FirstLabelRect(dialog),
                               QStringLiteral("setup-keyring-unavailable"));
            // OK after a failed read must neither warn nor touch the PIN. That 2468 survived is
            // checked further down, once the keyring answers again.
            const SeenMessageBox box = AnswerMessageBox([&] { ClickOk(dialog); });
            QVERIFY2(!box.seen, qPrintable(box.text));
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        {
            CSetupDlg dialog;
            dialog.show();
            // Typed while the read is still pending, so that the answer arrives after the field
            // has been filled.
            QTest::keyClicks(Edit(dialog, kPinEdit), QStringLiteral("1357"));
            stopped.Resume();
            // The keyring's late answer leaves what was typed.
            QTRY_VERIFY(!PinStatus(dialog)->isVisible());
            QCOMPARE(Edit(dialog, kPinEdit)->text(), QStringLiteral("1357"));
            // Typing alone stores nothing; the new PIN reaches the keyring only with OK.
            QCOMPARE(KeyringPin(), std::string("2468"));
            ClickOk(dialog);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(KeyringPin(), std::string("1357"));
        // The PIN must not appear in the settings file. A missing file passes as well.
        QVERIFY(!ReadIni().value_or("").contains("1357"));
    }

    void okWaitsForAStoppedKeyringWhileTheWindowAnswers() {
        CSetupDlg dialog;
        dialog.show();
        // The read has to be over before the keyring is stopped, or the stop would catch the read
        // instead of the save that is tested here.
        QTRY_VERIFY(!PinStatus(dialog)->isVisible());
        QCOMPARE(Edit(dialog, kPinEdit)->text(), QStringLiteral("2468"));
        Edit(dialog, kPinEdit)->setText(QStringLiteral("1357"));

        StoppedKeyring stopped;
        QVERIFY(stopped.Stopped());
        // While OK waits for the keyring, the window's events go on: it says
        // what it waits for, takes no input, and ignores Cancel.
        QString during;
        bool inputOff = false;
        bool openAfterCancel = false;
        // Set before the click, because the click does not return until OK has finished; the timer
        // fires inside that wait. It only records what it sees, as a failed check in the lambda
        // would leave just the lambda. It resumes the keyring last, so the checks see the dialog
        // still waiting.
        QTimer::singleShot(300, &dialog, [&] {
            during = PinStatus(dialog)->isVisible() ? PinStatus(dialog)->text() : QString();
            inputOff = !FindControl<QPushButton>(dialog, IDOK)->isEnabled() &&
                       !Edit(dialog, kPinEdit)->isEnabled();
            dialog.reject();
            openAfterCancel = dialog.isVisible();
            stopped.Resume();
        });
        const SeenMessageBox box = AnswerMessageBox([&] { ClickOk(dialog); });
        QVERIFY2(!box.seen, qPrintable(box.text));
        QVERIFY2(during.contains(QStringLiteral("Saving the PIN")), qPrintable(during));
        QVERIFY(inputOff);
        QVERIFY(openAfterCancel);
        // Accepted, although reject() was called during the wait: the ignored Cancel has not
        // changed the outcome.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(KeyringPin(), std::string("1357"));
    }
};

QTEST_MAIN(KeyringStoppedTest)
#include "KeyringStoppedTest.moc"
