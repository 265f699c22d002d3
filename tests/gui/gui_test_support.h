// Helpers the GUI tests share: reading and driving the window's lists,
// answering its questions, keys, the children it starts, and an event loop
// meter.
#pragma once

#include <sys/types.h>

#include <QElapsedTimer>
#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

class QAbstractItemView;
class QWidget;

namespace kavel::test {

// The texts of column in the rows the view shows, top to bottom.
QStringList column_texts(const QAbstractItemView *view, int column);
// Makes the row showing version current; false when none does.
bool select_row(QAbstractItemView *view, const QString &version);

// The next question box that opens is answered with the button whose text,
// without its mnemonic, is button; its buttons' texts are recorded.
std::shared_ptr<QStringList> answer_next_question(const QString &button);

// A key for the widget with focus (or window when none has it).
void press(QWidget *window, const QKeySequence &keys);

// The process ids of kavel-gui children started with flag for root.
std::vector<pid_t> children_of(const char *flag, const std::string &root);

// Records the longest time the window's thread went without running its
// timers, from start until it is read.
class stall_meter : public QObject {
   public:
    stall_meter();
    qint64 longest_ms() const { return std::max(longest_, since_.elapsed()); }
    // Whether the longest pause of the event loop stayed under half of
    // total_ms. Valgrind runs one thread at a time, in time slices of its
    // own choosing, so a pause under it says nothing about the window.
    bool responsive_over(qint64 total_ms) const;

   private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

}  // namespace kavel::test
