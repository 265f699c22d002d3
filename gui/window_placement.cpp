/*
 * Restores a window from the geometry bytes last saved under one settings key, or sizes and
 * centres it afresh. Saving and placing share only that key. An empty rectangle, meaning no screen
 * was found, passes through the sizing and turns off both cutting and centring.
 */
#include "window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "settings_store.h"

namespace kavel::gui {
namespace {

constexpr const char *k_geometry_key = "window/geometry";
// Room left around the window for its frame and the desktop's panels.
constexpr int k_margin_percent = 5;

QRect available_area(const QWidget &window) {
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// One screen must hold the whole rectangle, so a window spanning two screens does not count.
bool fits_a_screen(const QRect &frame) {
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(frame)) return true;
    return false;
}

}  // namespace

QSize fitted_size(QSize preferred, QSize minimum, const QRect &available) {
    if (available.isEmpty()) return preferred.expandedTo(minimum);
    const QSize room(available.width() * (100 - k_margin_percent) / 100,
                     available.height() * (100 - k_margin_percent) / 100);
    // The minimum is applied last, so it wins even over the room: 1920x1040 available leaves
    // 1824x988, but a minimum width of 1900 stays 1900.
    return preferred.boundedTo(room).expandedTo(minimum);
}

void place_window(QWidget &window, QSize preferred) {
    const QByteArray saved = saved_setting(k_geometry_key).toByteArray();
    // The geometry is already applied when its fit is tested; on a misfit the code below overrides
    // size and position.
    if (!saved.isEmpty() && window.restoreGeometry(saved) && fits_a_screen(window.geometry()))
        return;
    const QRect available = available_area(window);
    const QSize size = fitted_size(preferred, window.minimumSizeHint(), available);
    window.resize(size);
    if (!available.isEmpty())
        window.move(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, available).topLeft());
}

void save_placement(const QWidget &window) {
    save_setting(k_geometry_key, window.saveGeometry());
}

}  // namespace kavel::gui
