// The window from the keyboard: shortcuts that no text field takes, a
// mnemonic of its own on every button, Tab in the order of the layout, the
// focused list's row shown, Help listing the keys, and a walk with no mouse
// that installs, uses, uninstalls and makes an environment.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "fixture_per_function.h"
#include "gui_fixture.h"
#include "gui_test_main.h"
#include "support/file_tree.h"
#include "version_list_view.h"

using kavel::gui::main_window;
using kavel::test::archive_pace;
using kavel::test::column_texts;
using kavel::test::exists;
using kavel::test::k_wait_ms;
using kavel::test::press;

namespace {

// What text fields take for themselves on X11 (and Windows and KDE):
// line editing, the clipboard and undo.
const QKeySequence k_text_field_keys[] = {
    QKeySequence(Qt::CTRL | Qt::Key_A),
    QKeySequence(Qt::CTRL | Qt::Key_C),
    QKeySequence(Qt::CTRL | Qt::Key_D),
    QKeySequence(Qt::CTRL | Qt::Key_E),
    QKeySequence(Qt::CTRL | Qt::Key_H),
    QKeySequence(Qt::CTRL | Qt::Key_K),
    QKeySequence(Qt::CTRL | Qt::Key_U),
    QKeySequence(Qt::CTRL | Qt::Key_V),
    QKeySequence(Qt::CTRL | Qt::Key_W),
    QKeySequence(Qt::CTRL | Qt::Key_X),
    QKeySequence(Qt::CTRL | Qt::Key_Y),
    QKeySequence(Qt::CTRL | Qt::Key_Z),
    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
    QKeySequence(Qt::CTRL | Qt::Key_Backspace),
    QKeySequence(Qt::CTRL | Qt::Key_Left),
    QKeySequence(Qt::CTRL | Qt::Key_Right),
    QKeySequence(Qt::Key_Home),
    QKeySequence(Qt::Key_End),
    QKeySequence(Qt::Key_Backspace),
};

// The letter after "&" in text, lower case; none when it has no mnemonic.
QChar mnemonic(const QString &text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toLower();
        ++i;
    }
    return {};
}

// Presses keys in the next question box once it is shown.
void press_in_next_question(const QKeySequence &keys) {
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, keys] {
        // Keys go to the active window: on a real X server the box may
        // show a moment before it is.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isActiveWindow()) return;
        poll->stop();
        poll->deleteLater();
        press(box, keys);
    });
    poll->start(10);
}

}  // namespace

class keyboard_test : public kavel::test::fixture_per_function {
    Q_OBJECT
   private slots:
    void shortcuts_leave_text_fields_their_keys();
    void every_button_has_a_mnemonic_of_its_own();
    void tab_follows_the_layout_and_reaches_change_last();
    void the_storage_root_cannot_be_changed_during_an_install();
    void the_focused_list_shows_its_row();
    void help_lists_every_shortcut();
    void a_keyboard_only_walk_installs_uses_makes_an_environment_and_uninstalls();
};

void keyboard_test::shortcuts_leave_text_fields_their_keys() {
    main_window &window = world_->open_window();
    QSet<QKeySequence> seen;
    for (const QAction *action : window.keyed_actions()) {
        const QKeySequence keys = action->shortcut();
        QVERIFY2(!seen.contains(keys), qPrintable(keys.toString()));
        seen.insert(keys);
        if (action->shortcutContext() == Qt::WidgetShortcut) continue;  // its widget's alone
        for (const QKeySequence &taken : k_text_field_keys)
            QVERIFY2(keys != taken, qPrintable(action->text()));
        // And what this platform's text fields actually ask for.
        for (QLineEdit *field : window.findChildren<QLineEdit *>()) {
            const QKeyCombination combination = keys[0];
            QKeyEvent event(QEvent::ShortcutOverride, combination.key(),
                            combination.keyboardModifiers());
            event.ignore();
            QApplication::sendEvent(field, &event);
            QVERIFY2(!event.isAccepted(),
                     qPrintable(action->text() + " in " + field->objectName()));
        }
    }
}

void keyboard_test::every_button_has_a_mnemonic_of_its_own() {
    main_window &window = world_->open_window();
    QMap<QChar, QString> taken;
    auto claim = [&](const QString &text) {
        const QChar letter = mnemonic(text);
        QVERIFY2(!letter.isNull(), qPrintable("\"" + text + "\" has no mnemonic"));
        QVERIFY2(!taken.contains(letter),
                 qPrintable(text + " and " + taken.value(letter) + " share one"));
        taken.insert(letter, text);
    };
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
        // Qt's own (the line edits' clear buttons, the menu bar's overflow)
        // are no buttons of ours.
        if (button->objectName().isEmpty() || button->objectName().startsWith("qt_")) continue;
        QVERIFY2(!button->text().isEmpty(), qPrintable(button->objectName()));
        claim(button->text());
    }
    for (const QLabel *label : window.findChildren<QLabel *>())
        if (label->buddy()) claim(label->text());
    for (const QAction *menu : window.menuBar()->actions()) claim(menu->text());
    QVERIFY(taken.size() >= 19);
}

// An install lands in the root it started in, so the window does not let
// another be chosen meanwhile.
void keyboard_test::the_storage_root_cannot_be_changed_during_an_install() {
    world_->serve_archive("3.13.0", archive_pace::held_half);
    main_window &window = world_->open_window();
    auto *change = world_->widget<QPushButton>("change_root");
    QVERIFY(change->isEnabled());
    QSignalSpy ended(&window, &main_window::install_ended);
    QVERIFY(kavel::test::select_row(world_->releases_view(), "3.13.0"));
    press(&window, QKeySequence(Qt::CTRL | Qt::Key_I));
    QVERIFY(!change->isEnabled());
    QTest::mouseClick(world_->widget<QPushButton>("cancel"), Qt::LeftButton);
    QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(change->isEnabled());
    // Without an install, Change… is the last stop before the list's filter.
    world_->widget<QLineEdit>("venv_dir")->setFocus(Qt::TabFocusReason);
    QStringList visited;
    for (int i = 0; i < 4; ++i) {
        press(&window, QKeySequence(Qt::Key_Tab));
        visited << QApplication::focusWidget()->objectName();
    }
    QVERIFY2(visited.indexOf(QStringLiteral("change_root")) >= 0, qPrintable(visited.join(' ')));
    QCOMPARE(visited.at(visited.indexOf(QStringLiteral("change_root")) + 1),
             QStringLiteral("release_filter"));
}

void keyboard_test::tab_follows_the_layout_and_reaches_change_last() {
    world_->fake_install("3.12.6");
    world_->serve_archive("3.13.0", archive_pace::held_half);
    main_window &window = world_->open_window();
    QSignalSpy shown(&window, &main_window::project_shown);
    window.set_project_dir(QString::fromStdString(world_->project()));
    QVERIFY(shown.wait(k_wait_ms));
    // With an install going on, Cancel is in the chain too.
    QVERIFY(kavel::test::select_row(world_->releases_view(), "3.13.0"));
    press(&window, QKeySequence(Qt::CTRL | Qt::Key_I));
    world_->widget<QLineEdit>("release_filter")->setFocus(Qt::TabFocusReason);
    // Install and Change… are disabled while an install runs, so Tab passes
    // them; Cancel comes last then.
    const QStringList expected = {"refresh",       "releases",     "installed",   "use",
                                  "uninstall",     "enable_pip",   "project_dir", "choose_project",
                                  "venv_dir",      "venv_version", "create_venv", "cancel",
                                  "release_filter"};
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        press(&window, QKeySequence(Qt::Key_Tab));
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
    // Reading order: each stop is below the one before, or beside it.
    QPoint previous(-1, -1);
    for (const QString &name : expected.mid(0, expected.size() - 1)) {
        auto *stop = window.findChild<QWidget *>(name);
        const QPoint at = stop->mapTo(&window, QPoint(0, 0));
        QVERIFY2(at.y() >= previous.y() || at.x() > previous.x(), qPrintable(name));
        previous = at;
    }
    QVERIFY(window.findChild<QWidget *>("change_root")->mapTo(&window, QPoint(0, 0)).y() >
            window.findChild<QWidget *>("cancel")->mapTo(&window, QPoint(0, 0)).y());
}

void keyboard_test::the_focused_list_shows_its_row() {
    world_->fake_install("3.12.6");
    main_window &window = world_->open_window();
    auto *releases = world_->releases_view();
    auto *installed = world_->installed_view();
    // Tab lands on a row that is current and selected.
    world_->widget<QLineEdit>("release_filter")->setFocus(Qt::TabFocusReason);
    press(&window, QKeySequence(Qt::Key_Tab));
    press(&window, QKeySequence(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), releases);
    QVERIFY(releases->currentIndex().isValid());
    QVERIFY(releases->selectionModel()->isSelected(releases->currentIndex()));

    // Both lists have a selected row; only the focused one's is outlined.
    const QRect row = releases->visualRect(releases->currentIndex());
    const QImage focused = releases->viewport()->grab().toImage();
    installed->setFocus(Qt::TabFocusReason);
    QVERIFY(installed->currentIndex().isValid());
    const QImage unfocused = releases->viewport()->grab().toImage();
    int differing = 0;
    for (int x = 0; x < focused.width(); ++x)
        differing += focused.pixel(x, row.top() + 1) != unfocused.pixel(x, row.top() + 1);
    QVERIFY2(differing > focused.width() / 2, qPrintable(QString::number(differing)));
}

void keyboard_test::help_lists_every_shortcut() {
    main_window &window = world_->open_window();
    QStringList listed;
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, [&listed, poll] {
        auto *dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != "shortcut_help" || !dialog->isActiveWindow()) return;
        poll->stop();
        auto *table = dialog->findChild<QTableWidget *>("shortcuts");
        for (int row = 0; row < table->rowCount(); ++row) listed << table->item(row, 0)->text();
        press(dialog, QKeySequence(Qt::Key_Escape));
    });
    poll->start(10);
    press(&window, QKeySequence(Qt::Key_F1));
    for (const QAction *action : window.keyed_actions())
        QVERIFY2(listed.contains(action->shortcut().toString(QKeySequence::NativeText)),
                 qPrintable(action->text()));
}

void keyboard_test::a_keyboard_only_walk_installs_uses_makes_an_environment_and_uninstalls() {
    world_->serve_archive("3.12.6", archive_pace::full_speed);
    kavel::test::write_file(world_->project() + "/.python-version", "3.12\n");
    main_window &window = world_->open_window();
    auto *installed = world_->installed_view();

    // Ctrl+F, a request, Enter: the first match installs.
    QSignalSpy ended(&window, &main_window::install_ended);
    press(&window, QKeySequence(Qt::CTRL | Qt::Key_F));
    QTest::keyClicks(QApplication::focusWidget(), "3.12");
    QTRY_COMPARE_WITH_TIMEOUT(world_->releases()->selected_release(), QStringLiteral("3.12.6"),
                              k_wait_ms);
    press(&window, QKeySequence(Qt::Key_Return));
    QVERIFY(ended.wait(k_wait_ms));
    QVERIFY(ended.first().at(0).toBool());

    // Alt+W: use it now.
    QSignalSpy listed(&window, &main_window::installed_shown);
    QTRY_VERIFY_WITH_TIMEOUT(world_->widget<QWidget>("use_now")->isVisible(), k_wait_ms);
    press(&window, QKeySequence(Qt::ALT | Qt::Key_W));
    QTRY_COMPARE_WITH_TIMEOUT(column_texts(installed, 0), QStringList{"3.12.6 (active)"},
                              k_wait_ms);

    // Alt+D: the project folder; Tab leaves the field and shows it.
    QSignalSpy project(&window, &main_window::project_shown);
    press(&window, QKeySequence(Qt::ALT | Qt::Key_D));
    QTest::keyClicks(QApplication::focusWidget(), "~/projects/weather-station");
    press(&window, QKeySequence(Qt::Key_Tab));
    QVERIFY(project.wait(k_wait_ms));
    // Ctrl+N: the environment, with the version the project asks for.
    QSignalSpy messages(&window, &main_window::message_shown);
    press(&window, QKeySequence(Qt::CTRL | Qt::Key_N));
    QVERIFY(messages.wait(k_wait_ms));
    QVERIFY(exists(world_->project() + "/.venv/pyvenv.cfg"));
    QVERIFY2(world_->message().contains("Python 3.12.6"), qPrintable(world_->message()));

    // Tab to the installed list, Delete, and Alt+U in the question.
    installed->setFocus(Qt::TabFocusReason);
    press_in_next_question(QKeySequence(Qt::ALT | Qt::Key_U));
    listed.clear();
    press(&window, QKeySequence(Qt::Key_Delete));
    QVERIFY(listed.wait(k_wait_ms));
    QVERIFY(!exists(world_->version_dir("3.12.6")));
    QCOMPARE(world_->message(),
             QStringLiteral("Uninstalled Python 3.12.6; no version is active now"));
}

KAVEL_GUI_TEST(keyboard_test);
#include "keyboard_test.moc"
