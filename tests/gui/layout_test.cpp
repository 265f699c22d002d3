// The window on the screen it gets: it fits the available area at its
// start size with nothing cut off, a long root or message never widens it,
// it comes back where it was left, failures are red enough on light and
// dark palettes, and counts read as English. Also run under Xvfb at several
// screen sizes and scales (tests/gui/CMakeLists.txt).
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include "elided_label.h"
#include "fixture_per_function.h"
#include "gui_fixture.h"
#include "gui_test_main.h"
#include "status_line.h"

using kavel::gui::main_window;
using kavel::test::archive_pace;
using kavel::test::k_wait_ms;

namespace {

QRect available(const QWidget &window) {
    return window.screen()->availableGeometry();
}

// The first visible control that lies outside the window or got less than
// the width and height it needs to show itself whole, said; "" when none.
QString clipped_control(const QWidget &window) {
    const QRect inside = window.rect();
    // Searched at any depth, so a control nested in a box or a row is checked too.
    for (const QWidget *child : window.findChildren<QWidget *>()) {
        // isVisibleTo() skips what would stay hidden even with the window shown; isWindow() skips
        // popups and dialogs, which have a place of their own on the screen.
        if (!child->isVisibleTo(&window) || child->isWindow()) continue;
        if (!qobject_cast<const QAbstractButton *>(child) && !qobject_cast<const QLabel *>(child) &&
            !qobject_cast<const QLineEdit *>(child))
            continue;
        // A child's own position is relative to its parent, so it is mapped first: a button at 5,5
        // in a box at 100,200 is checked at 105,205.
        const QRect at(child->mapTo(&window, QPoint(0, 0)), child->size());
        if (!inside.contains(at)) return child->objectName() + QStringLiteral(" lies outside");
        // Exactly the minimum passes. A widget that gives no hint reports -1 by -1, which no size
        // is below.
        const QSize needed = child->minimumSizeHint();
        if (child->width() < needed.width() || child->height() < needed.height())
            return child->objectName() + QStringLiteral(" is cut");
    }
    return {};
}

// Layouts recompute on an event of their own; sizes are read after it.
void settle_layouts() {
    // With no receiver named, this delivers the waiting layout requests of all widgets and leaves
    // other posted events in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared; world_ comes from the base class.
class layout_test : public kavel::test::fixture_per_function {
    Q_OBJECT
   private slots:
    void the_window_fits_the_available_screen();
    void a_long_root_or_message_never_widens_the_window();
    void size_and_position_are_remembered();
    void failures_read_on_light_and_dark_palettes();
    void counts_read_as_english();
};

void layout_test::the_window_fits_the_available_screen() {
    world_->fake_install("3.12.6");
    world_->serve_archive("3.13.0", archive_pace::held_half);
    main_window &window = world_->open_window();
    const QRect area = available(window);
    // frameGeometry() takes in the title bar and borders, which have to be on the screen as well.
    QVERIFY2(area.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 at %3,%4 on %5x%6")
                            .arg(window.width())
                            .arg(window.height())
                            .arg(window.x())
                            .arg(window.y())
                            .arg(area.width())
                            .arg(area.height())));
    // A layout whose minimum exceeds the screen could not be made to fit by resizing, whatever
    // size it starts at.
    QVERIFY(window.minimumSizeHint().width() <= area.width());
    QVERIFY(window.minimumSizeHint().height() <= area.height());
    // A text that just changed is laid out on an event of its own: wait for it.
    QTRY_COMPARE_WITH_TIMEOUT(clipped_control(window), QString(), k_wait_ms);

    // An install's row does not push anything off either.
    QVERIFY(kavel::test::select_row(world_->releases_view(), "3.13.0"));
    QTest::keyClick(world_->releases_view(), Qt::Key_I, Qt::ControlModifier);
    // The server holds the archive back at half, so from 40 on the install cannot finish while the
    // window is measured.
    QTRY_VERIFY_WITH_TIMEOUT(world_->widget<QProgressBar>("progress")->value() >= 40, k_wait_ms);
    QVERIFY(window.minimumSizeHint().height() <= area.height());
    QVERIFY(area.contains(window.frameGeometry()));
    QTRY_COMPARE_WITH_TIMEOUT(clipped_control(window), QString(), k_wait_ms);
    if (const QString dir = qEnvironmentVariable("KAVEL_GUI_LAYOUT_DIR"); !dir.isEmpty())
        QVERIFY(window.grab().save(dir + QStringLiteral("/layout-%1x%2@%3.png")
                                             .arg(area.width())
                                             .arg(area.height())
                                             .arg(window.devicePixelRatio())));
}

void layout_test::a_long_root_or_message_never_widens_the_window() {
    main_window &window = world_->open_window();
    settle_layouts();
    // Both sizes are taken once pending layouts are done; a stale minimum would make the
    // comparison at the end meaningless.
    const QSize minimum = window.minimumSizeHint();
    const QSize size = window.size();
    const QString long_root =
        QString::fromStdString(world_->home()) + QStringLiteral("/a-storage-root").repeated(30);
    QSignalSpy listed(&window, &main_window::installed_shown);
    QSignalSpy releases(&window, &main_window::releases_shown);
    window.set_storage_root(long_root);
    QVERIFY(listed.wait(k_wait_ms));
    // The releases may have been shown during the first wait. wait() counts only new signals, so
    // it would then time out.
    if (releases.isEmpty()) QVERIFY(releases.wait(k_wait_ms));
    auto *root = world_->widget<kavel::gui::elided_label>("storage_root");
    // The ellipsis shows that the path was cut for display; the tooltip keeps it whole.
    QVERIFY(root->shown_text().contains(QChar(0x2026)));
    QCOMPARE(root->toolTip(), long_root);

    QVERIFY(kavel::test::select_row(world_->releases_view(), "3.13.0"));
    QSignalSpy ended(&window, &main_window::install_ended);
    QTest::keyClick(world_->releases_view(), Qt::Key_I, Qt::ControlModifier);  // 404: a failure
    QVERIFY(ended.wait(k_wait_ms));
    auto *status = world_->status();
    QVERIFY(status->showing_failure());
    // Under two line heights means the message was not wrapped: with lines of 16 pixels it must
    // stay below 32.
    QVERIFY(status->height() < 2 * status->fontMetrics().height());
    settle_layouts();
    QCOMPARE(window.minimumSizeHint().width(), minimum.width());
    QVERIFY(window.minimumSizeHint().height() <= minimum.height());
    QCOMPARE(window.size(), size);
    QVERIFY(status->toolTip().contains("HTTP response code: 404"));
}

void layout_test::size_and_position_are_remembered() {
    main_window &window = world_->open_window();
    const QRect area = available(window);
    // The bound to the screen comes last and wins: an area of 640x480 gives 600x440, which at
    // 10,20 still ends inside it.
    const QRect chosen(area.topLeft() + QPoint(10, 20),
                       window.minimumSizeHint()
                           .expandedTo(QSize(700, 500))
                           .boundedTo(area.size() - QSize(40, 40)));
    window.setGeometry(chosen);
    // A window system may apply the move later, and closing before that could save another
    // geometry.
    QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), chosen, k_wait_ms);
    window.close();
    world_->close_window();
    main_window &again = world_->show_window();
    QCOMPARE(again.size(), chosen.size());
    QCOMPARE(again.geometry(), chosen);
}

void layout_test::failures_read_on_light_and_dark_palettes() {
    // Mid grey is the hard case: it leaves the least room for contrast on either side.
    const QColor windows[] = {QColor(Qt::white),        QColor(0xef, 0xef, 0xef),
                              QColor(0x80, 0x80, 0x80), QColor(0x35, 0x35, 0x35),
                              QColor(0x1e, 0x1e, 0x1e), QColor(Qt::black)};
    for (const QColor &background : windows) {
        QPalette palette;
        palette.setColor(QPalette::Window, background);
        const QColor red = kavel::gui::failure_colour(palette);
        QVERIFY2(kavel::gui::contrast_ratio(red, background) >= kavel::gui::k_failure_contrast,
                 qPrintable(background.name()));
        // Contrast alone would accept black on white, so red must also be the strongest channel.
        QVERIFY2(red.red() > red.green() && red.red() > red.blue(), qPrintable(red.name()));
    }
    // The status line takes it from the window's palette, and a new one.
    main_window &window = world_->open_window();
    window.findChild<kavel::gui::status_line *>()->show_message({"Could not", {}, true});
    auto *status = world_->status();
    QCOMPARE(status->palette().color(QPalette::WindowText),
             kavel::gui::failure_colour(window.palette()));
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    window.setPalette(dark);
    // The message is already on show when the palette changes, so this fails if the colour is
    // chosen only when a message is set.
    QCOMPARE(status->palette().color(QPalette::WindowText), kavel::gui::failure_colour(dark));
    QVERIFY(kavel::gui::contrast_ratio(status->palette().color(QPalette::WindowText),
                                       QColor(0x20, 0x20, 0x20)) >= kavel::gui::k_failure_contrast);
}

void layout_test::counts_read_as_english() {
    // Served before the window opens, since opening it fetches the list. A single release asks for
    // the singular.
    world_->server.serve("/api/v2/downloads/release/",
                         R"([{"name":"Python 3.12.6","release_date":"2024-09-07"}])");
    world_->open_window();
    QCOMPARE(world_->widget<kavel::gui::elided_label>("release_source")->text(),
             QStringLiteral("1 release from %1, fetched now")
                 .arg(QString::fromStdString(world_->server.origin())));
    // The forms come from a translation: without one the text would still read "3 release(s)".
    // Zero takes the plural in English.
    QCOMPARE(QCoreApplication::translate("kavel", "%n release(s) can be installed", nullptr, 3),
             QStringLiteral("3 releases can be installed"));
    QCOMPARE(QCoreApplication::translate("kavel", "%n release(s) can be installed", nullptr, 0),
             QStringLiteral("0 releases can be installed"));
}

KAVEL_GUI_TEST(layout_test);
#include "layout_test.moc"
