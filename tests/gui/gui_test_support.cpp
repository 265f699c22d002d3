/*
 * Reads and selects list rows, answers modal questions, sends keys, finds child processes and
 * times event loop pauses for the GUI tests. The question helper has to be called before the
 * action that opens the box: its timer fires inside the box's own event loop, and the list it
 * hands back stays empty until then. Rows are reached through the view's model, processes through
 * /proc, and pauses through a repeating timer on the thread that made the meter.
 */
#include "gui_test_support.h"

#include <valgrind/valgrind.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <filesystem>

#include "support/file_tree.h"

namespace kavel::test {
namespace {

constexpr int k_poll_ms = 10;
constexpr int k_meter_ms = 10;

QString without_mnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}

}  // namespace

QStringList column_texts(const QAbstractItemView *view, int column) {
    QStringList texts;
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

bool select_row(QAbstractItemView *view, const QString &version) {
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(Qt::UserRole).toString() == version) {
            view->setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

// The list is shared between the caller and the timer's lambda, so it stays valid whichever of
// them lets go first.
std::shared_ptr<QStringList> answer_next_question(const QString &button) {
    auto seen = std::make_shared<QStringList>();
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, button, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        poll->stop();
        poll->deleteLater();
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *candidate : box->buttons()) {
            *seen << without_mnemonic(candidate->text());
            if (without_mnemonic(candidate->text()) == button) chosen = candidate;
        }
        // Without a matching button the box is still closed, or the test would hang in the box's
        // event loop.
        if (chosen)
            chosen->click();
        else
            box->reject();
    });
    poll->start(k_poll_ms);
    return seen;
}

void press(QWidget *window, const QKeySequence &keys) {
    QWidget *target = QApplication::focusWidget();
    const QKeyCombination combination = keys[0];
    QTest::keyClick(target ? target : window, combination.key(), combination.keyboardModifiers());
}

std::vector<pid_t> children_of(const char *flag, const std::string &root) {
    std::vector<pid_t> children;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string command_line;
        try {
            command_line = read_file(entry.path() / "cmdline");
        } catch (const std::exception &) {  // gone meanwhile
            continue;
        }
        // Arguments in cmdline each end in a NUL, so flag and root must be neighbours and root
        // must match to its end: /tmp/a does not find /tmp/ab.
        if (command_line.find(std::string(flag) + '\0' + root + '\0') != std::string::npos)
            children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

stall_meter::stall_meter() {
    // restart() returns the time since the last tick and begins the next span, so even an idle
    // loop reads about k_meter_ms, not 0.
    connect(&timer_, &QTimer::timeout, this,
            [this] { longest_ = std::max(longest_, since_.restart()); });
    since_.start();
    timer_.start(k_meter_ms);
}

bool stall_meter::responsive_over(qint64 total_ms) const {
    // For a total of 1000 ms, a pause of 499 passes and one of 500 does not.
    return RUNNING_ON_VALGRIND || longest_ms() < total_ms / 2;
}

}  // namespace kavel::test
