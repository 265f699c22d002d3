/*
 * Keeps the release list and the installed versions apart and joins them by version name when a
 * cell is asked for. Either can be replaced without the other: a new list resets the model, while
 * a new installed set reports changed cells, so views keep their selection.
 */
#include "release_model.h"

#include <QFont>
#include <utility>

namespace kavel::gui {

void release_model::set_releases(std::vector<release> releases) {
    beginResetModel();
    releases_ = std::move(releases);
    endResetModel();
}

void release_model::set_installed(const std::vector<installed_version> &installed) {
    // Rebuilt from scratch, so a version no longer installed loses its mark. Versions absent from
    // the release list are kept too, as a later list may name them.
    installed_.clear();
    active_.clear();
    for (const installed_version &version : installed) {
        installed_.insert(version.version);
        if (version.current) active_ = version.version;
    }
    // An empty table has no valid corner indexes to report. No roles are named, which means all of
    // them: text, font and sort keys may have changed.
    if (!releases_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, column_count - 1));
}

int release_model::rowCount(const QModelIndex &parent) const {
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(releases_.size());
}

int release_model::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : column_count;
}

QString release_model::state_text(const QString &version) const {
    // Tested first, because the active version is in installed_ as well.
    if (version == active_) return tr("active");
    if (installed_.contains(version)) return tr("installed");
    return {};
}

QVariant release_model::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const release &entry = releases_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case version_column:
                    return entry.version;
                case date_column:
                    return entry.release_date;
                case state_column:
                    return state_text(entry.version);
            }
            return {};
        // Answered in any column, so a caller can get the version from whichever cell it holds.
        case version_role:
            return entry.version;
        case sort_role: {
            // Ties (a day's releases, a state most share) go by version.
            const int rank = rowCount() - index.row();  // oldest first when ascending
            switch (index.column()) {
                case version_column:
                    return rank;
                case date_column:
                    // The key is compared as text, so the rank is padded to six digits: unpadded,
                    // "/9" would sort after "/10".
                    return entry.release_date +
                           QStringLiteral("/%1").arg(rank, 6, 10, QLatin1Char('0'));
                case state_column:
                    // The factor exceeds the highest rank, so the state outweighs it. With three
                    // rows, an active oldest release gets 2 * 4 + 1 = 9, an installed newest one 1
                    // * 4 + 3 = 7, and the others at most 3.
                    return (entry.version == active_             ? 2
                            : installed_.contains(entry.version) ? 1
                                                                 : 0) *
                               (rowCount() + 1) +
                           rank;
            }
            return {};
        }
        case Qt::FontRole:
            if (index.column() == version_column && installed_.contains(entry.version)) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
    }
    return {};
}

QVariant release_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case version_column:
            return tr("Version");
        case date_column:
            return tr("Released");
        case state_column:
            return tr("State");
    }
    return {};
}

}  // namespace kavel::gui
