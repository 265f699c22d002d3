/*
 * Shows the storage root in use and moves the library to another one. use_root hands check_root to
 * the library thread, and the reply either updates the label and emits root_changed, or emits a
 * failure message and sends the library back to root_. The dialog in choose_root ends in the same
 * use_root call.
 */
#include "root_row.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "elided_label.h"
#include "failure_text.h"
#include "kavel.h"
#include "shown_path.h"
#include "worker_thread.h"

namespace kavel::gui {
namespace {

struct root_check {
    bool ok = false;
    QString path;  // the root in use, absolute
    library_failure failure;
};

// On the library thread: the library starts afresh on root.
root_check check_root(const QString &root) {
    // This comes before the new root is tried, so a refused root leaves the library off the old
    // one too; use_root therefore has to check the old root again.
    kavel_cleanup();
    // A named local, because constData points into it and must stay valid throughout
    // kavel_init_root.
    const QByteArray bytes = QFile::encodeName(root);
    root_check check;
    check.ok = kavel_init_root(root.isEmpty() ? nullptr : bytes.constData(), 0) == 0;
    if (!check.ok) check.failure = last_library_failure();
    check.path = QFile::decodeName(kavel_path(KAVEL_PATH_ROOT, nullptr));
    return check;
}

}  // namespace

root_row::root_row(worker_thread &library, QWidget *parent) : QWidget(parent), library_(library) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Storage root:"), this));
    label_ = new elided_label(Qt::ElideMiddle, "storage_root", this);
    layout->addWidget(label_, 1);
    change_ = new QPushButton(tr("Chan&ge…"), this);
    change_->setObjectName(QStringLiteral("change_root"));
    change_->setToolTip(tr("Choose another storage root"));
    layout->addWidget(change_);
    connect(change_, &QPushButton::clicked, this, &root_row::choose_root);
}

void root_row::use_root(const QString &root) {
    library_.call(
        this, [root] { return check_root(root); },
        [this, root](const root_check &check) {
            if (!check.ok) {
                const QString cause =
                    check.failure.cause.isEmpty() ? check.failure.message : check.failure.cause;
                emit message({tr("Cannot use %1 as the storage root: %2")
                                  .arg(shown_path(check.path.isEmpty() ? root : check.path), cause),
                              check.failure.message, true});
                // The root in use stays; the library goes back to it.
                if (have_root_) {
                    // The reply is ignored: root_, in_use_ and the label still describe the old
                    // root, so nothing needs updating.
                    library_.call(
                        this, [in_use = root_] { return check_root(in_use); },
                        [](const root_check &) {});
                    return;
                }
            }
            // A refused root also gets here when no root has been taken before: with nothing to go
            // back to, it is recorded and announced after its failure message.
            have_root_ = true;
            root_ = root;
            in_use_ = check.path;
            label_->set_text(root.isEmpty() ? tr("%1 (the default)").arg(shown_path(in_use_))
                                            : shown_path(in_use_));
            label_->setToolTip(in_use_);
            emit root_changed(root);
        });
}

void root_row::choose_root() {
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Storage root"), in_use_);
    // A cancelled dialog returns an empty string, which use_root would take as a request for the
    // default root.
    if (!dir.isEmpty() && dir != in_use_) use_root(dir);
}

}  // namespace kavel::gui
