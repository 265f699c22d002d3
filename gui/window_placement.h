// Where the window opens and how large: where the user left it, when that
// still fits a screen; else the preferred size, cut to the screen's
// available area and centred on it. Kept in the application's QSettings.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace kavel::gui {

// The preferred size cut to available (keeping a margin for the window's
// frame), never under minimum.
QSize fitted_size(QSize preferred, QSize minimum, const QRect &available);

// Before the window is first shown.
void place_window(QWidget &window, QSize preferred);
void save_placement(const QWidget &window);

}  // namespace kavel::gui
