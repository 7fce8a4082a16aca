// The dialog templates as the renderer builds them: every text readable on
// any font, the controls found by id with the kind and style of their row,
// the grey dialog colours, and the menu's keys well formed.

#include <QCheckBox>
#include <QDialog>
#include <QFontDatabase>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <set>

#include "DialogChecks.h"
#include "res/AppIcon.h"
#include "res/DialogColours.h"
#include "res/DialogRenderer.h"
#include "res/DialogTemplate.h"
#include "res/MenuTable.h"
#include "res/Resource.h"
#include "res/TemplateDialog.h"

namespace {

// Compares built dialogs with the template rows they come from. The layout tests call
// RenderTemplate on a plain QDialog with a chosen font, while the tests of kind, text and colour
// go through CTemplateDialog, which needs just a template id. The dialog colours are applied once
// before the first test. Qt Test runs the slots in the order of their declaration, so the dark
// palette set by one of them stays in force for those below it.
constexpr int kTemplates[] = {kAboutTemplate, kWatchTemplate, kSetupTemplate, kPinTemplate};

// A row without text holds a null pointer, which counts here as an empty string, so it can be
// compared with a widget's text directly.
QString RowText(const ControlRow& row) {
    return QString::fromLatin1(row.text ? row.text : "");
}

}  // namespace

class TemplateRenderTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { ApplyDialogColours(); }

    // The test below runs once per row, so a layout that fits at 7 points but cuts its texts at 16
    // fails under the name of that font.
    void textsFitTheirControlsOnAnyFont_data() {
        QTest::addColumn<QFont>("font");
        QTest::newRow("desktop default") << DialogFont();
        QTest::newRow("sans 7") << QFont(QStringLiteral("DejaVu Sans"), 7);
        QTest::newRow("sans 16") << QFont(QStringLiteral("DejaVu Sans"), 16);
        QTest::newRow("serif 11") << QFont(QStringLiteral("DejaVu Serif"), 11);
        QTest::newRow("monospace 10") << QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    // Renders each template in the given font and walks its visible controls: each must lie inside
    // the dialog, hold its text by the measure of its kind, and keep clear of the controls placed
    // before it.
    void textsFitTheirControlsOnAnyFont() {
        QFETCH(QFont, font);
        for (const int id : kTemplates) {
            const DialogTemplate& tmpl = *FindDialogTemplate(id);
            QDialog dialog;
            RenderTemplate(dialog, tmpl, font);
            const QFontMetricsF metrics(font);
            const QRect client = dialog.rect();
            std::vector<QRect> placed;

            // Only direct children, because the geometry of a deeper widget is relative to its own
            // parent and could not be compared with the dialog's rectangle.
            for (QWidget* control : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // The dialog is never shown here, so isVisible() would be false for each control
                // and the loop would check nothing; isVisibleTo() tells whether it would appear
                // with the dialog.
                if (!control->isVisibleTo(&dialog))
                    continue;
                const QRect box = control->geometry();
                const QString where = QStringLiteral("template %1, control at %2,%3")
                                          .arg(id)
                                          .arg(box.x())
                                          .arg(box.y());
                QVERIFY2(client.contains(box), qPrintable(where + " leaves the dialog"));

                if (auto* label = qobject_cast<QLabel*>(control);
                    label && !label->text().isEmpty()) {
                    const QStringList lines = label->text().split(QLatin1Char('\n'));
                    for (const QString& line : lines) {
                        // Blanks at the ends of a line may be cut without loss, so only the
                        // trimmed text is measured.
                        QVERIFY2(metrics.horizontalAdvance(line.trimmed()) <= box.width(),
                                 qPrintable(where + " cuts " + line));
                    }
                    // Line heights are fractions while boxes are whole pixels, hence the one pixel
                    // of grace: three lines of 14.5 need 43.5 and pass in a box of 43, but not in
                    // one of 42.
                    QVERIFY2(
                        static_cast<qreal>(lines.size()) * metrics.height() <= box.height() + 1,
                        qPrintable(where + " is too low for its lines"));
                } else if (auto* button = qobject_cast<QPushButton*>(control)) {
                    // Four pixels are kept for the button's edges, so a text 40 wide needs a box
                    // of at least 44.
                    QVERIFY2(metrics.horizontalAdvance(button->text()) + 4 <= box.width() &&
                                 metrics.height() <= box.height(),
                             qPrintable(where + " cuts " + button->text()));
                } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
                    // The size hint counts the tick box and its gap as well as the text, which the
                    // font metrics alone would miss.
                    QVERIFY2(check->sizeHint().width() <= box.width() &&
                                 check->sizeHint().height() <= box.height(),
                             qPrintable(where + " cuts " + check->text()));
                } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                    // Only the height matters, since an edit field scrolls a text that is too long
                    // for it.
                    QVERIFY2(edit->minimumSizeHint().height() <= box.height(),
                             qPrintable(where + " is too low for its text"));
                }

                // The place holder of the serial-port control has no face
                // and may lie under others; nothing else may cover a text.
                if (ControlId(*control) == 106 && id == kWatchTemplate)
                    continue;
                // Comparing with the earlier boxes alone still covers each pair once. Controls
                // that merely touch pass: a box 10 wide at x 0 ends at pixel 9 and does not
                // intersect one that starts at 10.
                for (const QRect& other : placed) {
                    QVERIFY2(!other.intersects(box), qPrintable(where + " overlaps another"));
                }
                placed.push_back(box);
            }
        }
    }

    void dialogUnitsFollowTheFont() {
        QDialog small, large;
        const DialogTemplate& tmpl = *FindDialogTemplate(kSetupTemplate);
        RenderTemplate(small, tmpl, QFont(QStringLiteral("DejaVu Sans"), 8));
        RenderTemplate(large, tmpl, QFont(QStringLiteral("DejaVu Sans"), 16));
        // Twice the point size should give about twice the size; 1.7 leaves room for the rounding
        // of font metrics. The product is cut to an integer: for a small width of 401 the limit is
        // 681, so the large one needs 682.
        QVERIFY(large.width() > small.width() * 17 / 10);
        QVERIFY(large.height() > small.height() * 17 / 10);
        // The OK button keeps its place in the layout: at 122/229 across and
        // 204/219 down.
        for (QDialog* dialog : {&small, &large}) {
            const QRect ok = FindControl(*dialog, IDOK)->geometry();
            // In a dialog 458 wide the button must start at exactly 122 * 458 / 229 = 244. Down, a
            // height of 438 gives 408, and one pixel either way is accepted.
            QCOMPARE(qRound(122.0 * dialog->width() / 229), ok.x());
            QVERIFY(qAbs(204.0 * dialog->height() / 219 - ok.y()) <= 1.0);
        }
    }

    void controlsHaveTheKindAndStyleOfTheirRow() {
        for (const int id : kTemplates) {
            const DialogTemplate& tmpl = *FindDialogTemplate(id);
            CTemplateDialog dialog(id);
            QCOMPARE(dialog.windowTitle(), QString::fromLatin1(tmpl.caption));
            std::set<int> ids;
            for (const ControlRow& row : tmpl.controls) {
                // Rows that share the "no id" value cannot be looked up, so they are left out of
                // both the uniqueness check and the comparison.
                if (row.id == kNoControlId)
                    continue;
                // insert() reports false for an id already in the set; with two rows under one id,
                // Control() could not tell which widget is meant.
                QVERIFY2(ids.insert(row.id).second, "an id used twice");
                QWidget* control = dialog.Control(row.id);
                QVERIFY(control != nullptr);
                QCOMPARE(ControlId(*control), row.id);
                QCOMPARE(control->isEnabled(), (row.style & ControlStyle::Disabled) == 0);
                QCOMPARE(control->isVisibleTo(&dialog), (row.style & ControlStyle::Visible) != 0);
                switch (row.kind) {
                    case ControlKind::PushButton:
                    case ControlKind::DefPushButton: {
                        auto* button = qobject_cast<QPushButton*>(control);
                        QVERIFY(button != nullptr);
                        QCOMPARE(button->text(), RowText(row));
                        QCOMPARE(button->isDefault(), row.kind == ControlKind::DefPushButton);
                        break;
                    }
                    case ControlKind::Edit: {
                        auto* edit = qobject_cast<QLineEdit*>(control);
                        QVERIFY(edit != nullptr);
                        // Both sides are reduced to a bool, so a password row that shows its text
                        // fails just as a plain row that hides it does.
                        QCOMPARE(edit->echoMode() == QLineEdit::Password,
                                 (row.style & ControlStyle::Password) != 0);
                        QCOMPARE(edit->hasFrame(), (row.style & ControlStyle::Border) != 0);
                        break;
                    }
                    case ControlKind::AutoCheckBox:
                        QCOMPARE(qobject_cast<QCheckBox*>(control)->text(), RowText(row));
                        break;
                    default:
                        // The remaining kinds are not for input and must stay out of the Tab
                        // order.
                        QCOMPARE(control->focusPolicy(), Qt::NoFocus);
                        break;
                }
            }
        }
    }

    void labelsAreShownAsWritten() {
        CTemplateDialog setup(kSetupTemplate);
        QStringList texts;
        for (const QLabel* label : setup.findChildren<QLabel*>())
            texts << label->text();
        // The list follows the order of the child widgets and keeps the blank at the end of "Wait
        // ", so moving a row or trimming its text fails here.
        QCOMPARE(texts,
                 (QStringList{"Access Digit", "Wait", "Wait ", "Access Number", "Wait", "Wait",
                              "Credit Card No.", "Pager Number", "Modem String", "Comm Port"}));
        CTemplateDialog about(kAboutTemplate);
        // Label 0 is the icon, so the version text is label 1. Only its beginning is compared,
        // which leaves the rest of the text free to change.
        QVERIFY(about.findChildren<QLabel*>().at(1)->text().startsWith("Lumido Version 1.5 "));
    }

    void dialogsAreGreyWithBlackTextUnderADarkTheme() {
        QApplication::setPalette(DarkThemePalette());
        // Lets work that the palette change has queued run before the first dialog is built.
        QCoreApplication::processEvents();

        for (const int id : kTemplates) {
            CTemplateDialog dialog(id);
            dialog.show();
            CheckDialogPicture(dialog.grab().toImage(), FirstLabelRect(dialog),
                               QStringLiteral("template-%1").arg(id));
        }
        // A message box is not built from a template, so it shows whether the colours also reach
        // dialogs that Qt lays out itself.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Lumido"),
                        QStringLiteral("A message box of the program."), QMessageBox::Ok);
        box.show();
        CheckDialogPicture(box.grab().toImage(), FirstLabelRect(box),
                           QStringLiteral("message-box"));
    }

    void theAboutBoxShowsTheApplicationIcon() {
        QVERIFY(!AppIcon().isNull());
        CTemplateDialog about(kAboutTemplate);
        const QLabel* icon = about.findChildren<QLabel*>().at(0);
        QVERIFY(!icon->pixmap().isNull());
        QVERIFY(!about.windowIcon().isNull());
    }

    // Each text is parsed and printed back. A count of 1 rules out sequences such as "Ctrl+K, S",
    // and the round trip demands Qt's own spelling: "ctrl+s" parses, but comes back as "Ctrl+S"
    // and fails.
    void acceleratorKeysAreWellFormed() {
        for (const Accelerator& accelerator : MainAccelerators()) {
            const QKeySequence keys(QString::fromLatin1(accelerator.keys));
            QCOMPARE(keys.count(), 1);
            QCOMPARE(keys.toString(QKeySequence::PortableText),
                     QString::fromLatin1(accelerator.keys));
        }
    }
};

QTEST_MAIN(TemplateRenderTest)
#include "TemplateRenderTest.moc"
