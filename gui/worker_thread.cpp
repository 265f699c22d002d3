#include "worker_thread.h"

namespace kavel::gui {

worker_thread::worker_thread(const QString &name, std::function<void()> last_work)
    : context_(new QObject), last_work_(std::move(last_work)) {
    thread_.setObjectName(name);
    context_->moveToThread(&thread_);
    thread_.start();
}

worker_thread::~worker_thread() {
    // Queued after every call already handed over, so those run first.
    QThread *owner = QThread::currentThread();
    QMetaObject::invokeMethod(
        context_,
        [this, owner] {
            if (last_work_) last_work_();
            // Back to this thread, which deletes it and the adopted objects
            // once this thread has stopped.
            context_->moveToThread(owner);
            thread_.quit();
        },
        Qt::QueuedConnection);
    thread_.wait();
    delete context_;
}

void worker_thread::adopt(QObject *object) {
    object->moveToThread(&thread_);
    QMetaObject::invokeMethod(
        context_, [this, object] { object->setParent(context_); }, Qt::QueuedConnection);
}

}  // namespace kavel::gui
