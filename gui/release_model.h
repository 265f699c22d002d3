// The releases that can be installed, as a table: version, release date,
// and whether it is installed or active. Sorting by any column goes through
// sort_role, so the version column keeps the library's order.
#pragma once

#include <QAbstractTableModel>
#include <QSet>
#include <QString>
#include <vector>

#include "library_lists.h"

namespace kavel::gui {

class release_model : public QAbstractTableModel {
    Q_OBJECT
   public:
    enum column { version_column, date_column, state_column, column_count };
    static constexpr int version_role = Qt::UserRole;   // the version name
    static constexpr int sort_role = Qt::UserRole + 1;  // what a column sorts by

    using QAbstractTableModel::QAbstractTableModel;

    // releases newest first, as the library orders them.
    void set_releases(std::vector<release> releases);
    void set_installed(const std::vector<installed_version> &installed);

    bool is_installed(const QString &version) const { return installed_.contains(version); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

   private:
    QString state_text(const QString &version) const;

    std::vector<release> releases_;
    QSet<QString> installed_;
    QString active_;
};

}  // namespace kavel::gui
