#pragma once

#include <QFont>
#include <QRect>

class QDialog;
class QWidget;
struct DialogTemplate;

// The font every dialog of the program is drawn in.
QFont DialogFont();

// Dialog units of a font: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height, so a
// layout given in dialog units grows and shrinks with the font.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    double BaseX() const { return m_baseX; }  // average character width in pixels
    double BaseY() const { return m_baseY; }  // character height in pixels

    int X(int units) const;
    int Y(int units) const;
    // Both edges are converted, so adjoining controls stay adjoining.
    QRect Rect(int x, int y, int cx, int cy) const;

    // The same units, widened by sx and heightened by sy.
    DialogUnits Stretched(double sx, double sy) const;

  private:
    double m_baseX;
    double m_baseY;
};

// Builds the dialog's child widgets from the template, in template order
// (which is also the tab order), sizes the dialog, sets its caption, window
// buttons, font and colours. Each control carries its id for FindControl().
// Where the font's texts need more room than the template gives, the whole
// layout is stretched on that axis.
void RenderTemplate(QDialog& dialog, const DialogTemplate& tmpl, const QFont& font = DialogFont());

// The control with the given id among the dialog's rendered controls, or
// nullptr.
QWidget* FindControl(const QWidget& dialog, int id);

template <class W>
W* FindControl(const QWidget& dialog, int id) {
    return qobject_cast<W*>(FindControl(dialog, id));
}

// The id a rendered control was given; kNoControlId for others.
int ControlId(const QWidget& control);
