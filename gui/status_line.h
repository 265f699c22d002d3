// The window's status line: the last message on one line, whatever its
// length (the rest, and the library's own words, in the tooltip), so a long
// failure never makes the window grow. A failure is drawn in a red taken
// from the palette and made readable against it, light or dark.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include "elided_label.h"

namespace kavel::gui {

struct status_message {
    QString text;
    QString details;  // "" for none
    bool failure = false;
};

// A red with a contrast ratio of at least k_failure_contrast against the
// palette's window colour.
QColor failure_colour(const QPalette &palette);
// The contrast ratio of two colours, from 1 to 21 (WCAG 2's formula).
double contrast_ratio(const QColor &a, const QColor &b);
inline constexpr double k_failure_contrast = 4.5;

class status_line : public elided_label {
    Q_OBJECT
   public:
    explicit status_line(QWidget *parent);

    void show_message(const status_message &message);
    bool showing_failure() const { return failure_; }

   protected:
    void changeEvent(QEvent *event) override;

   private:
    void apply_colour();

    bool failure_ = false;
    bool colouring_ = false;  // the palette change is this object's own
};

}  // namespace kavel::gui
