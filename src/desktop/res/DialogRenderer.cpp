#include "res/DialogRenderer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "res/AppIcon.h"
#include "res/DialogColours.h"
#include "res/DialogTemplate.h"
#include "res/Resource.h"

namespace {

constexpr char kIdProperty[] = "lumidoControlId";

QWidget* MakeControl(const ControlRow& row, QWidget& parent) {
    using namespace ControlStyle;
    const QString text = row.text != nullptr ? QString::fromLatin1(row.text) : QString();
    QWidget* widget = nullptr;
    bool focusable = true;

    switch (row.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(text, &parent);
            // Every button of a dialog follows the focus as the default one,
            // and the template's default button is the default otherwise.
            button->setAutoDefault(true);
            button->setDefault(row.kind == ControlKind::DefPushButton);
            widget = button;
            break;
        }
        case ControlKind::Edit: {
            // Multi-line edits of the templates are one line high and scroll
            // horizontally, so a single-line edit shows them the same way.
            auto* edit = new QLineEdit(text, &parent);
            edit->setFrame((row.style & Border) != 0);
            edit->setMaxLength(std::numeric_limits<int>::max());
            if ((row.style & Password) != 0)
                edit->setEchoMode(QLineEdit::Password);
            widget = edit;
            break;
        }
        case ControlKind::AutoCheckBox:
            widget = new QCheckBox(text, &parent);
            break;
        case ControlKind::Static: {
            auto* label = new QLabel(text, &parent);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            const Qt::Alignment horizontal =
                (row.style & AlignCenter) != 0 ? Qt::AlignHCenter : Qt::AlignLeft;
            label->setAlignment(horizontal | Qt::AlignTop);
            widget = label;
            focusable = false;
            break;
        }
        case ControlKind::Icon: {
            auto* label = new QLabel(&parent);
            label->setAlignment(Qt::AlignCenter);
            widget = label;
            focusable = false;
            break;
        }
        case ControlKind::Custom:
            // The dialog hosts the real control behind this place holder; it
            // has no face and takes no input.
            widget = new QWidget(&parent);
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
            if (row.text != nullptr)
                widget->setObjectName(text);
            focusable = false;
            break;
    }

    widget->setProperty(kIdProperty, row.id);
    if (row.id != kNoControlId && widget->objectName().isEmpty()) {
        widget->setObjectName(QStringLiteral("control%1").arg(row.id));
    }
    if (!focusable) {
        widget->setFocusPolicy(Qt::NoFocus);
    } else {
        widget->setFocusPolicy((row.style & TabStop) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
    }
    if ((row.style & Disabled) != 0)
        widget->setEnabled(false);
    if ((row.style & Visible) == 0)
        widget->setVisible(false);
    return widget;
}

// The smallest size in which the control shows its text uncut; 0 where the
// control has no such need.
QSize NeededSize(const QWidget& widget) {
    const QFontMetricsF metrics(widget.font());
    const int lineHeight = static_cast<int>(std::ceil(metrics.height()));
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().isEmpty())
            return {};
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        double width = 0;
        for (const QString& line : lines) {
            width = std::max(width, metrics.horizontalAdvance(line.trimmed()));
        }
        return {static_cast<int>(std::ceil(width)) + 1,
                lineHeight * static_cast<int>(lines.size())};
    }
    if (const auto* box = qobject_cast<const QCheckBox*>(&widget))
        return box->sizeHint();
    if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
        const int margin = widget.style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &widget);
        const double text = metrics.horizontalAdvance(button->text());
        return {static_cast<int>(std::ceil(text)) + margin, lineHeight};
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
        return {0, edit->minimumSizeHint().height()};
    }
    return {};
}

Qt::WindowFlags WindowFlagsFor(uint32_t style) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((style & DialogStyle::Caption) != 0)
        flags |= Qt::WindowTitleHint;
    if ((style & DialogStyle::SysMenu) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((style & DialogStyle::MinimizeBox) != 0)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

}  // namespace

QFont DialogFont() {
    // The templates were laid out for an 8-point bitmap sans-serif face, the
    // ordinary size of dialog text on the screens of their day. That face is
    // not on a Linux desktop, and the size alone would come out too small on
    // today's screens; the desktop's own default sans font at the size the
    // user chose plays the same part. The dialog units follow its metrics, so
    // the layout grows with it and nothing clips.
    QFont font = QApplication::font();
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    // The average over the letters of the alphabet, which is what the
    // layouts' widths were judged by; the font's own "average" figure is
    // often taken over digits or a weighted sample and runs narrow.
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = metrics.horizontalAdvance(kLetters) / static_cast<qreal>(kLetters.size());
    m_baseY = std::ceil(metrics.height());
}

DialogUnits DialogUnits::Stretched(double sx, double sy) const {
    DialogUnits units = *this;
    units.m_baseX *= sx;
    units.m_baseY *= sy;
    return units;
}

int DialogUnits::X(int units) const {
    return static_cast<int>(std::lround(units * m_baseX / 4.0));
}

int DialogUnits::Y(int units) const {
    return static_cast<int>(std::lround(units * m_baseY / 8.0));
}

QRect DialogUnits::Rect(int x, int y, int cx, int cy) const {
    const int left = X(x);
    const int top = Y(y);
    return QRect(left, top, X(x + cx) - left, Y(y + cy) - top);
}

void RenderTemplate(QDialog& dialog, const DialogTemplate& tmpl, const QFont& font) {
    dialog.setWindowFlags(WindowFlagsFor(tmpl.style));
    dialog.setWindowTitle(QString::fromLatin1(tmpl.caption));
    dialog.setWindowIcon(AppIcon());
    dialog.setFont(font);
    // Set on the dialog itself (and not only for the class) so that it
    // reaches every child, also those the desktop theme colours by class.
    dialog.setPalette(DialogPalette());

    std::vector<QWidget*> controls;
    QWidget* previous = nullptr;
    for (const ControlRow& row : tmpl.controls) {
        QWidget* control = MakeControl(row, dialog);
        controls.push_back(control);
        if (control->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous != nullptr)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }

    // Dialog units follow the font's average letter and its height, but a
    // font whose letters are unevenly wide (a monospaced one, say), or a
    // style whose edits need more room, can still ask for more than a
    // template gives. Then the whole layout is stretched on that axis just
    // enough, so that no text is cut and no control grows into another.
    const DialogUnits base(font);
    double sx = 1.0;
    double sy = 1.0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlRow& row = tmpl.controls[i];
        if (!controls[i]->isVisibleTo(&dialog))
            continue;
        const QSize needed = NeededSize(*controls[i]);
        // One pixel more than needed covers the rounding of both edges.
        const double width = row.cx * base.BaseX() / 4.0;
        const double height = row.cy * base.BaseY() / 8.0;
        if (needed.width() > 0)
            sx = std::max(sx, (needed.width() + 1) / width);
        if (needed.height() > 0)
            sy = std::max(sy, (needed.height() + 1) / height);
    }
    const DialogUnits units = base.Stretched(sx, sy);

    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlRow& row = tmpl.controls[i];
        const QRect rect = units.Rect(row.x, row.y, row.cx, row.cy);
        controls[i]->setGeometry(rect);
        if (row.kind == ControlKind::Icon) {
            const int side = std::min(rect.width(), rect.height());
            static_cast<QLabel*>(controls[i])->setPixmap(AppIcon().pixmap(side, side));
        }
    }
    dialog.setFixedSize(units.X(tmpl.cx), units.Y(tmpl.cy));
}

QWidget* FindControl(const QWidget& dialog, int id) {
    if (id == kNoControlId)
        return nullptr;
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (ControlId(*child) == id)
            return child;
    }
    return nullptr;
}

int ControlId(const QWidget& control) {
    const QVariant id = control.property(kIdProperty);
    return id.isValid() ? id.toInt() : kNoControlId;
}
