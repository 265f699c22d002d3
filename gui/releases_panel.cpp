/*
 * Shows the releases through a chain of model_, filter_ and view_, and asks its owner to fetch or
 * install by signal, doing neither itself. The owner calls show_fetching() and later
 * show_releases() or show_fetch_failure(). Filter text goes to filter_, whose applied signal leads
 * to on_filter_applied(), where the selection, the note, a waiting install and the list_shown
 * signal are settled. install_first_, list_pending_ and fetching_ carry state between these steps.
 */
#include "releases_panel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "elided_label.h"
#include "release_model.h"
#include "release_source_text.h"
#include "request_filter.h"
#include "version_list_view.h"

namespace kavel::gui {

releases_panel::releases_panel(worker_thread &library, QWidget *parent)
    : QGroupBox(tr("Available releases"), parent),
      model_(new release_model(this)),
      filter_(new request_filter(library, release_model::version_role, this)) {
    filter_->setSourceModel(model_);
    // Sorting uses the model's keys instead of the shown text, by which 3.9 would come after 3.12.
    filter_->setSortRole(release_model::sort_role);

    auto *layout = new QVBoxLayout(this);
    auto *filter_row = new QHBoxLayout;
    auto *filter_label = new QLabel(tr("Fil&ter:"), this);
    filter_edit_ = new QLineEdit(this);
    filter_edit_->setObjectName(QStringLiteral("release_filter"));
    filter_edit_->setPlaceholderText(tr("A version or a request: 3.12, >=3.11, latest"));
    filter_edit_->setToolTip(tr("Show the releases a version request names (Ctrl+F)"));
    filter_edit_->setClearButtonEnabled(true);
    filter_label->setBuddy(filter_edit_);
    refresh_button_ = new QPushButton(tr("Refre&sh"), this);
    refresh_button_->setObjectName(QStringLiteral("refresh"));
    refresh_button_->setToolTip(tr("Fetch the release list from the server now (F5)"));
    filter_row->addWidget(filter_label);
    filter_row->addWidget(filter_edit_, 1);
    filter_row->addWidget(refresh_button_);
    layout->addLayout(filter_row);

    view_ = new version_list_view(release_model::version_role, "releases", this);
    view_->setModel(filter_);
    view_->setSortingEnabled(true);
    // The version column sorts by rank, highest for the newest release, so descending puts the
    // newest on top.
    view_->sortByColumn(release_model::version_column, Qt::DescendingOrder);
    view_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(view_, 1);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("release_note"));
    note_->setWordWrap(true);
    note_->setVisible(false);
    layout->addWidget(note_);
    source_ = new elided_label(Qt::ElideRight, "release_source", this);
    layout->addWidget(source_);

    install_button_ = new QPushButton(tr("&Install"), this);
    install_button_->setObjectName(QStringLiteral("install"));
    install_button_->setToolTip(tr("Download and install the selected release (Ctrl+I)"));
    layout->addWidget(install_button_, 0, Qt::AlignRight);

    install_action_ = new QAction(tr("&Install the selected release"), this);
    install_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    refresh_action_ = new QAction(tr("&Refresh the release list"), this);
    refresh_action_->setShortcut(QKeySequence(Qt::Key_F5));

    connect(filter_edit_, &QLineEdit::textChanged, filter_, &request_filter::set_request);
    // Enter in the filter, activating a row, the button and the menu action share one slot, which
    // makes the checks itself.
    connect(filter_edit_, &QLineEdit::returnPressed, this, &releases_panel::install_selected);
    connect(filter_, &request_filter::applied, this, &releases_panel::on_filter_applied);
    connect(view_, &version_list_view::current_version_changed, this,
            &releases_panel::update_actions);
    connect(view_, &QAbstractItemView::activated, this, &releases_panel::install_selected);
    connect(install_button_, &QPushButton::clicked, this, &releases_panel::install_selected);
    connect(install_action_, &QAction::triggered, this, &releases_panel::install_selected);
    // Signal to signal: the panel's state stays as it is until the owner calls show_fetching().
    connect(refresh_button_, &QPushButton::clicked, this, &releases_panel::refresh_requested);
    connect(refresh_action_, &QAction::triggered, this, &releases_panel::refresh_requested);
    // Last, because both read the filter and set widgets and actions created above.
    update_note();
    update_actions();
}

QList<QWidget *> releases_panel::tab_chain() const {
    return {filter_edit_, refresh_button_, view_, install_button_};
}

void releases_panel::focus_filter() {
    filter_edit_->setFocus(Qt::ShortcutFocusReason);
    filter_edit_->selectAll();
}

QString releases_panel::selected_release() const {
    return view_->current_version();
}

void releases_panel::show_fetching() {
    fetching_ = true;
    update_note();
}

void releases_panel::show_releases(const release_list &list) {
    fetching_ = false;
    // Read before the model is reset, since a reset clears the view's current row; the selection
    // is put back below.
    const QString selected = selected_release();
    // Set before the model changes, so that an applied signal raised during the reset already
    // finds it. list_shown then waits for the filter to settle on the new list.
    list_pending_ = true;
    model_->set_releases(list.releases);
    view_->select_version(selected);

    const source_report report = describe_source(list);
    source_->set_text(report.line);
    source_->setToolTip(
        report.details.isEmpty() ? report.line : report.line + QLatin1Char('\n') + report.details);
    update_note();
    update_actions();
    emit listed(report.line, report.details, report.offline);
}

// The model is not touched, so a list fetched earlier stays usable below the failure text. No
// filter run is awaited, hence list_shown goes out at once.
void releases_panel::show_fetch_failure(const library_failure &failure) {
    fetching_ = false;
    const failure_report report = failure_text(tr("fetch the release list"), failure);
    source_->set_text(report.summary);
    source_->setToolTip(report.summary + QLatin1Char('\n') + report.details);
    update_note();
    emit listed(report.summary, report.details, true);
    emit list_shown();
}

void releases_panel::set_installed(const std::vector<installed_version> &installed) {
    model_->set_installed(installed);
    // The selected row may have become installed or removable from that set without the selection
    // changing, so no signal from the view would update the actions.
    update_actions();
}

void releases_panel::set_install_running(bool running) {
    install_running_ = running;
    update_actions();
}

void releases_panel::show_request(const QString &request, bool install_first) {
    // Stored before the request is passed on, because on_filter_applied() reads it. A later call
    // with false withdraws an install still waiting.
    install_first_ = install_first;
    // Setting the same text again emits no textChanged, so the filter is asked directly; otherwise
    // a repeated request would never be applied.
    if (filter_edit_->text() == request)
        filter_->set_request(request);
    else
        filter_edit_->setText(request);
}

void releases_panel::on_filter_applied() {
    // A request's first match is the one Enter and Ctrl+I act on.
    if (!filter_->request().trimmed().isEmpty() && filter_->rowCount() > 0)
        view_->setCurrentIndex(filter_->index(0, 0));
    else
        view_->select_first_when_none();
    update_note();
    update_actions();
    // While a fetch runs the install stays pending, so that it is chosen from the list being
    // fetched; it is taken up when the filter is next applied.
    if (install_first_ && !fetching_) {
        // Cleared before installing, so one request starts at most one install, even if nothing
        // matches.
        install_first_ = false;
        const QString newest = newest_shown();
        if (!newest.isEmpty()) {
            // Moving the current row updates install_action_ through current_version_changed, and
            // install_selected() then declines a release that is already installed or an install
            // while another runs.
            view_->select_version(newest);
            install_selected();
        }
    }
    emit filter_applied();
    // An unsettled filter keeps the mark for a later applied signal, so list_shown goes out once
    // per list, with its final rows.
    if (list_pending_ && filter_->settled()) {
        list_pending_ = false;
        emit list_shown();
    }
}

QString releases_panel::newest_shown() const {
    QString newest;
    // Ranks start at 1, so the first row always replaces this; with no rows the result is empty.
    // The ranks are compared because row 0 is the newest only under the default sorting: by date
    // ascending it would be the oldest.
    int newest_rank = -1;
    for (int row = 0; row < filter_->rowCount(); ++row) {
        const QModelIndex index = filter_->index(row, release_model::version_column);
        const int rank = index.data(release_model::sort_role).toInt();
        if (rank > newest_rank) {
            newest_rank = rank;
            newest = index.data(release_model::version_role).toString();
        }
    }
    return newest;
}

void releases_panel::update_note() {
    const QString request = filter_->request().trimmed();
    QString note;
    // One note at a time, in this order. The fetch is mentioned only while the table is empty;
    // during a refresh the old list stays without it.
    if (fetching_ && model_->rowCount() == 0)
        note = tr("Fetching the release list…");
    else if (!filter_->request_valid())
        note = tr("“%1” is not a version request: try 3.12, >=3.11 or latest.").arg(request);
    else if (!request.isEmpty() && filter_->settled() && filter_->rowCount() == 0)
        note = tr("No release matches “%1”.").arg(request);
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
}

void releases_panel::update_actions() {
    const QString release = selected_release();
    const bool can_install =
        !release.isEmpty() && !model_->is_installed(release) && !install_running_;
    // The button and the action always change together, as install_selected() asks the action
    // alone.
    install_button_->setEnabled(can_install);
    install_action_->setEnabled(can_install);
}

void releases_panel::install_selected() {
    const QString version = selected_release();
    // Enter and row activation reach this even when the button is disabled, so the action's state
    // is checked here.
    if (version.isEmpty() || !install_action_->isEnabled()) return;
    emit install_requested(version);
}

}  // namespace kavel::gui
