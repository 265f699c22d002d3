// The release list narrowed to the releases a version request names, as the
// library reads requests ("3.1" names no 3.12; ">=3.11" works), and sorted
// by whichever column the view asks for.
//
// The library answers on the library thread (it is called from one thread
// at a time), so a new request or a new list is matched there and the rows
// follow once it has answered: applied() says when.
#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

namespace kavel::gui {

class worker_thread;

class request_filter : public QSortFilterProxyModel {
    Q_OBJECT
   public:
    // The source's versions are read with role; library must outlive the
    // filter's calls (the window stops it before its widgets go).
    request_filter(worker_thread &library, int role, QObject *parent);

    // Blank shows every row.
    void set_request(const QString &request);
    const QString &request() const { return request_; }
    // Whether the request is one the library reads (a blank one is).
    bool request_valid() const { return valid_; }
    // The rows follow the request of the last set_request.
    bool settled() const { return settled_; }

   signals:
    void applied();

   protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

   private:
    void match();

    worker_thread &library_;
    int role_;
    QString request_;
    bool valid_ = true;
    bool settled_ = true;
    QSet<QString> matching_;
    quint64 generation_ = 0;  // of the newest match asked for
};

}  // namespace kavel::gui
