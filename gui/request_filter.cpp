#include "request_filter.h"

#include <QStringList>

#include "kavel.h"
#include "worker_thread.h"

namespace kavel::gui {
namespace {

struct match_result {
    quint64 generation = 0;
    bool valid = true;
    QSet<QString> matching;
};

}  // namespace

request_filter::request_filter(worker_thread &library, int role, QObject *parent)
    : QSortFilterProxyModel(parent), library_(library), role_(role) {
    // Queued: matched once everything that follows a reset (this model
    // taking the new rows in, the views starting afresh) has run.
    connect(this, &QAbstractItemModel::modelReset, this, &request_filter::match,
            Qt::QueuedConnection);
    connect(this, &QSortFilterProxyModel::sourceModelChanged, this, [this] {
        connect(sourceModel(), &QAbstractItemModel::rowsInserted, this, &request_filter::match,
                Qt::QueuedConnection);
        match();
    });
}

void request_filter::set_request(const QString &request) {
    if (request == request_ && settled_) return emit applied();
    request_ = request;
    match();
}

void request_filter::match() {
    const quint64 generation = ++generation_;
    settled_ = false;
    if (request_.trimmed().isEmpty() || !sourceModel()) {
        valid_ = true;
        matching_.clear();
        settled_ = true;
        invalidateFilter();
        return emit applied();
    }
    QStringList versions;
    for (int row = 0; row < sourceModel()->rowCount(); ++row)
        versions << sourceModel()->index(row, 0).data(role_).toString();
    library_.call(
        this,
        [generation, request = request_.toUtf8(), versions] {
            match_result result{generation, true, {}};
            // Asked once without a version, so an empty list still tells
            // whether the request is one.
            result.valid = kavel_request_matches(request.constData(), nullptr) >= 0;
            for (const QString &version : versions)
                if (result.valid &&
                    kavel_request_matches(request.constData(), version.toUtf8().constData()) == 1)
                    result.matching.insert(version);
            return result;
        },
        [this](match_result result) {
            // A later request or list is on its way: this answer is stale.
            if (result.generation != generation_) return;
            valid_ = result.valid;
            matching_ = std::move(result.matching);
            settled_ = true;
            invalidateFilter();
            emit applied();
        });
}

bool request_filter::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const {
    if (request_.trimmed().isEmpty()) return true;
    const QString version =
        sourceModel()->index(source_row, 0, source_parent).data(role_).toString();
    return valid_ && matching_.contains(version);
}

}  // namespace kavel::gui
