/*
 * Draws the last message in the normal text colour, or in a readable red when it is a failure.
 * show_message stores the failure flag and then calls apply_colour, which gets its red from
 * failure_colour; changeEvent calls apply_colour again when the palette changes. The contrast
 * functions decide how far the red has to move from its starting lightness.
 */
#include "status_line.h"

#include <QEvent>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace kavel::gui {
namespace {

constexpr int k_red_hue = 0;
constexpr int k_saturation = 200;
constexpr int k_lightness_step = 8;
constexpr int k_lightness_max = 255;

double channel_luminance(double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double relative_luminance(const QColor &colour) {
    return 0.2126 * channel_luminance(colour.redF()) + 0.7152 * channel_luminance(colour.greenF()) +
           0.0722 * channel_luminance(colour.blueF());
}

}  // namespace

double contrast_ratio(const QColor &a, const QColor &b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor failure_colour(const QPalette &palette) {
    const QColor background = palette.color(QPalette::Window);
    // Darker reds on a light window, lighter ones on a dark window, until
    // the text reads well.
    const bool dark = relative_luminance(background) < 0.18;
    QColor red = QColor::fromHsl(k_red_hue, k_saturation, dark ? 140 : 110);
    // On a dark window lightness climbs 140, 148, up to 252; on a light one it falls 110, 102,
    // down to 6. The first red that reaches the contrast wins, so it stays as near the start as it
    // can.
    for (int lightness = red.lightness(); lightness >= 0 && lightness <= k_lightness_max;
         lightness += dark ? k_lightness_step : -k_lightness_step) {
        red = QColor::fromHsl(k_red_hue, k_saturation, lightness);
        if (contrast_ratio(red, background) >= k_failure_contrast) return red;
    }
    // No red in the range was readable, so the palette's ordinary text colour is used.
    return palette.color(QPalette::WindowText);
}

status_line::status_line(QWidget *parent) : elided_label(Qt::ElideRight, "message", parent) {}

void status_line::show_message(const status_message &message) {
    set_text(message.text);
    setToolTip(message.details.isEmpty() ? message.text
                                         : message.text + QLatin1Char('\n') + message.details);
    failure_ = message.failure;
    apply_colour();
}

void status_line::apply_colour() {
    // setPalette below raises a PaletteChange on this same object; without the flag, changeEvent
    // would call back into this method.
    colouring_ = true;
    // Only the text colour is the line's own; the rest follows the parent.
    QPalette own;
    if (failure_)
        own.setColor(QPalette::WindowText,
                     failure_colour(parentWidget() ? parentWidget()->palette()
                                                   : QGuiApplication::palette()));
    // Without a failure own sets no colour, so this also takes off the red of an earlier one.
    setPalette(own);
    colouring_ = false;
}

void status_line::changeEvent(QEvent *event) {
    elided_label::changeEvent(event);
    // A new palette for the application (a dark theme) gives a new red.
    if (event->type() == QEvent::PaletteChange && !colouring_) apply_colour();
}

}  // namespace kavel::gui
