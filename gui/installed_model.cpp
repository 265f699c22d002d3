/*
 * Serves a flat, read-only table over one vector of installed versions. set_installed swaps the
 * whole vector inside a model reset, and the lookups and data() then read it by row. The reset
 * drops a view's current row, so the caller has to note the selection before and restore it after,
 * as installed_panel does.
 */
#include "installed_model.h"

#include <QFont>
#include <utility>

#include "shown_path.h"

namespace kavel::gui {

void installed_model::set_installed(std::vector<installed_version> installed) {
    beginResetModel();
    installed_ = std::move(installed);
    endResetModel();
}

QString installed_model::active() const {
    for (const installed_version &version : installed_)
        if (version.current) return version.version;
    return {};
}

int installed_model::row_of(const QString &version) const {
    for (std::size_t row = 0; row < installed_.size(); ++row)
        if (installed_[row].version == version) return static_cast<int>(row);
    return -1;
}

int installed_model::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and cells of a table have no children; giving the count there
    // would turn it into a tree.
    return parent.isValid() ? 0 : static_cast<int>(installed_.size());
}

int installed_model::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant installed_model::data(const QModelIndex &index, int role) const {
    // The row is checked against the present count because it becomes a vector index below.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const installed_version &entry = installed_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == folder_column) return shown_path(entry.path);
            return entry.current ? tr("%1 (active)").arg(entry.version) : entry.version;
        case Qt::ToolTipRole:
            return index.column() == folder_column ? entry.path : QVariant();
        // The plain name without the "(active)" mark of the display text, fit for lookups and
        // library calls.
        case version_role:
            return entry.version;
        case Qt::FontRole:
            if (index.column() == version_column && entry.current) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
    }
    return {};
}

QVariant installed_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case version_column:
            return tr("Version");
        case folder_column:
            return tr("Folder");
    }
    return {};
}

}  // namespace kavel::gui
