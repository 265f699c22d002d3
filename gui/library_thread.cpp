#include "library_thread.h"

#include "kavel.h"

namespace kavel::gui {

library_thread::library_thread() : context_(new QObject) {
    thread_.setObjectName(QStringLiteral("kavel library"));
    context_->moveToThread(&thread_);
    thread_.start();
}

library_thread::~library_thread() {
    // Queued after every call already handed over, so those run first.
    QThread *owner = QThread::currentThread();
    QMetaObject::invokeMethod(
        context_,
        [this, owner] {
            kavel_cleanup();
            // Back to this thread, which deletes it and the adopted objects
            // once the library thread has stopped.
            context_->moveToThread(owner);
            thread_.quit();
        },
        Qt::QueuedConnection);
    thread_.wait();
    delete context_;
}

void library_thread::adopt(QObject *object) {
    object->moveToThread(&thread_);
    QMetaObject::invokeMethod(
        context_, [this, object] { object->setParent(context_); }, Qt::QueuedConnection);
}

}  // namespace kavel::gui
