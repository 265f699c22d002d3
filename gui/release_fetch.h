// The release list, fetched by a release child (see release_child.h) and
// read as it reports, on the window's thread: nothing blocks there, and the
// library thread stays free for local work however long the server takes.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <optional>
#include <vector>

#include "failure_text.h"
#include "library_lists.h"

namespace kavel::gui {

// Where a release list came from, as kavel_release_list_info_json says.
struct release_source {
    enum class kind { none, cache, index, builtin };
    kind source = kind::none;
    QString origin;                   // "" with none
    std::optional<qint64> cache_age;  // seconds; none when no cache was read
    std::optional<qint64> retry_in;   // seconds, with builtin
    QString failure;                  // why the index gave no list; "" when it did
    bool answered = false;            // a server answered the request
};

struct release_list {
    std::vector<release> releases;  // newest first
    release_source source;
    // Why the release index could not be had; the list then came from the
    // cache or the built-in table.
    std::optional<library_failure> failure;
};

// The text of kavel_release_list_info_json, read; a text that is no JSON
// object gives the defaults.
release_source parse_release_source(const QByteArray &json_text);

class release_fetch : public QObject {
    Q_OBJECT
   public:
    // child_program is a kavel-gui binary to run with k_release_child_flag.
    release_fetch(QString child_program, QObject *parent);
    // Ends a fetch under way at once.
    ~release_fetch() override;

    // Fetches the list for root ("" for the default), ending a fetch under
    // way; refresh asks the release index even when the cache is fresh.
    void start(const QString &root, bool refresh);
    bool running() const;

   signals:
    void fetched(const kavel::gui::release_list &list);
    // The child could not run or ended without its list.
    void failed(const kavel::gui::library_failure &failure);

   private:
    void read_reports();
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void stop();

    QString child_program_;
    QProcess *child_ = nullptr;
    QByteArray pending_;  // a report line not yet complete
    release_list list_;
    bool ended_ = false;  // the child wrote its last line
};

}  // namespace kavel::gui
