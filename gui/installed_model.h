// The installed versions, as a table: the version (marked when active) and
// its folder, in the library's order (newest first).
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "library_lists.h"

namespace kavel::gui {

class installed_model : public QAbstractTableModel {
    Q_OBJECT
   public:
    enum column { version_column, folder_column, column_count };
    static constexpr int version_role = Qt::UserRole;  // the version name

    using QAbstractTableModel::QAbstractTableModel;

    void set_installed(std::vector<installed_version> installed);
    const std::vector<installed_version> &installed() const { return installed_; }
    // The active version's name; "" when none is active.
    QString active() const;
    // The row of version; -1 when it is not installed.
    int row_of(const QString &version) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

   private:
    std::vector<installed_version> installed_;
};

}  // namespace kavel::gui
