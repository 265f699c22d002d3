// The one thread on which kavel-gui calls the library. The library keeps
// process-wide state and is called from one thread at a time; the window's
// thread never calls it, so a slow release index or a large directory to
// remove never freezes the window.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <utility>

namespace kavel::gui {

class library_thread {
   public:
    library_thread();
    // Runs the calls already handed over, then kavel_cleanup, and joins.
    ~library_thread();
    library_thread(const library_thread &) = delete;
    library_thread &operator=(const library_thread &) = delete;

    // Runs work() on the library thread, in the order of the calls, then
    // done(result) on the thread of receiver, which must outlive this object
    // or be a child of an object that does.
    template <typename Work, typename Done>
    void call(QObject *receiver, Work work, Done done) {
        QMetaObject::invokeMethod(
            context_,
            [receiver, work = std::move(work), done = std::move(done)]() mutable {
                auto result = work();
                QMetaObject::invokeMethod(
                    receiver,
                    [result = std::move(result), done = std::move(done)]() mutable {
                        done(std::move(result));
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    // Moves object (without a parent) to the library thread, where its
    // slots then run; it is deleted with this object unless deleted before.
    void adopt(QObject *object);

   private:
    QThread thread_;
    QObject *context_;  // parent of the adopted objects
};

}  // namespace kavel::gui
