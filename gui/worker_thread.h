// A thread of kavel-gui's own, with an event loop, that runs work handed to
// it and hosts objects whose slots should run away from the window's thread.
//
// kavel-gui has two: the library thread, the only one of the window's
// process that calls the library (which keeps process-wide state and is
// called from one thread at a time), so a large tree to remove or an
// environment being made never freezes the window; and the install watcher,
// which reads the install child's reports, so progress keeps coming while
// the library thread is busy. The network is the children's: the release
// list and each install run in processes of their own.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <utility>

namespace kavel::gui {

class worker_thread {
   public:
    // last_work runs on the thread after every call handed over, when this
    // object goes away.
    explicit worker_thread(const QString &name, std::function<void()> last_work = {});
    // Runs the calls already handed over and last_work, stops the thread,
    // then deletes the adopted objects.
    ~worker_thread();
    worker_thread(const worker_thread &) = delete;
    worker_thread &operator=(const worker_thread &) = delete;

    // Runs work() on this thread, in the order of the calls, then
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

    // Moves object (without a parent) to this thread, where its slots then
    // run; it is deleted with this object unless deleted before.
    void adopt(QObject *object);

   private:
    QThread thread_;
    QObject *context_;  // parent of the adopted objects
    std::function<void()> last_work_;
};

}  // namespace kavel::gui
