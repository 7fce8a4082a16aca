#include "res/DialogColours.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

QPalette DialogPalette() {
    const QColor grey(192, 192, 192);
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor darkGrey(128, 128, 128);

    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, grey);
        palette.setColor(group, QPalette::WindowText, black);
        palette.setColor(group, QPalette::Base, white);
        palette.setColor(group, QPalette::AlternateBase, white);
        palette.setColor(group, QPalette::Text, black);
        palette.setColor(group, QPalette::PlaceholderText, darkGrey);
        palette.setColor(group, QPalette::Button, grey);
        palette.setColor(group, QPalette::ButtonText, black);
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::Light, white);
        palette.setColor(group, QPalette::Midlight, QColor(223, 223, 223));
        palette.setColor(group, QPalette::Mid, QColor(160, 160, 160));
        palette.setColor(group, QPalette::Dark, darkGrey);
        palette.setColor(group, QPalette::Shadow, black);
        palette.setColor(group, QPalette::Highlight, QColor(0, 0, 128));
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 225));
        palette.setColor(group, QPalette::ToolTipText, black);
        palette.setColor(group, QPalette::Link, QColor(0, 0, 255));
        palette.setColor(group, QPalette::LinkVisited, QColor(128, 0, 128));
    }

    // Disabled labels and buttons are greyed. Disabled edits are the
    // monitor's read-only fields, which must stay readable: black on the
    // dialog's grey.
    palette.setColorGroup(QPalette::Disabled, palette.windowText(), palette.button(),
                          palette.light(), palette.dark(), palette.mid(), palette.text(),
                          palette.brightText(), palette.window(), palette.window());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, darkGrey);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, darkGrey);
    palette.setColor(QPalette::Disabled, QPalette::Text, black);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, darkGrey);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, white);
    return palette;
}

namespace {

// Keeps the dialogs grey. A new application palette (a theme switched while
// the program runs) drops the palettes set for classes, so the dialogs' one
// is put back each time. And a theme may colour buttons or edits by class,
// which a dialog's class palette does not reach: a palette set on the dialog
// itself does, so each dialog gets one as it is first polished.
class DialogColourKeeper : public QObject {
  public:
    using QObject::QObject;

    static void Apply() {
        const QPalette palette = DialogPalette();
        // Only when it was lost: setting it raises the event again.
        const QPalette current = QApplication::palette("QDialog");
        if (current.color(QPalette::Window) != palette.color(QPalette::Window) ||
            current.color(QPalette::WindowText) != palette.color(QPalette::WindowText)) {
            QApplication::setPalette(palette, "QDialog");
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Queued: the class palettes are dropped after this event is sent.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
            QMetaObject::invokeMethod(this, &DialogColourKeeper::Apply, Qt::QueuedConnection);
        } else if (event->type() == QEvent::Polish) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog != nullptr && !dialog->testAttribute(Qt::WA_SetPalette)) {
                dialog->setPalette(DialogPalette());
            }
        }
        return false;
    }
};

}  // namespace

void ApplyDialogColours() {
    DialogColourKeeper::Apply();
    static QPointer<DialogColourKeeper> keeper;
    if (keeper == nullptr) {
        keeper = new DialogColourKeeper(qApp);
        qApp->installEventFilter(keeper);
    }
}
