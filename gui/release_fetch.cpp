/*
 * Runs the release child as a QProcess and turns its output into one release_list. start()
 * launches it, read_reports() gathers whole lines into list_ as output arrives, and on_finished()
 * emits fetched or failed, depending on whether the end line was seen. child_ doubles as the
 * running state: it is null whenever no fetch is under way, and it is cleared before either signal
 * goes out, so a slot may call start() again.
 */
#include "release_fetch.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "child_lifetime.h"
#include "kavel.h"
#include "release_child.h"
#include "release_report.h"

namespace kavel::gui {
namespace {

using json = nlohmann::json;

std::optional<qint64> number_member(const json &object, const char *key) {
    // A missing key and a value of another type, such as null, both give nothing; a fraction loses
    // its decimals.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<qint64>();
}

QString string_member(const json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

}  // namespace

release_source parse_release_source(const QByteArray &json_text) {
    release_source source;
    // With exceptions turned off, bad text parses to a discarded value, which is no object and so
    // takes the early return.
    const json info = json::parse(json_text.constData(), nullptr, false);
    if (!info.is_object()) return source;
    const QString kind = string_member(info, "source");
    if (kind == QLatin1String("cache"))
        source.source = release_source::kind::cache;
    else if (kind == QLatin1String("index"))
        source.source = release_source::kind::index;
    else if (kind == QLatin1String("builtin"))
        source.source = release_source::kind::builtin;
    source.origin = string_member(info, "origin");
    source.cache_age = number_member(info, "cache_age_seconds");
    source.retry_in = number_member(info, "retry_in_seconds");
    source.failure = string_member(info, "failure");
    const auto answered = info.find("answered");
    // The type is checked first because get<bool>() throws on anything but a boolean.
    source.answered = answered != info.end() && answered->is_boolean() && answered->get<bool>();
    return source;
}

release_fetch::release_fetch(QString child_program, QObject *parent)
    : QObject(parent), child_program_(std::move(child_program)) {}

release_fetch::~release_fetch() {
    stop();
}

bool release_fetch::running() const {
    return child_ != nullptr;
}

void release_fetch::stop() {
    if (!child_) return;
    // Disconnecting comes before the kill; otherwise waitForFinished() could deliver finished to
    // on_finished(), which clears child_ and reports a failure for a fetch that was ended on
    // purpose.
    child_->disconnect(this);
    child_->kill();
    child_->waitForFinished();
    delete child_;
    child_ = nullptr;
}

void release_fetch::start(const QString &root, bool refresh) {
    // One fetch at a time: the old child is gone before the buffer, the list and the end mark are
    // reset, so none of its output can reach the new list.
    stop();
    pending_.clear();
    list_ = {};
    ended_ = false;
    child_ = new QProcess(this);
    child_->setProgram(child_program_);
    child_->setArguments({QString::fromLatin1(k_release_child_flag), root,
                          QString::fromLatin1(refresh ? k_refresh_mode : k_list_mode)});
    // The child's standard error goes to the window's own, which keeps it out of the lines parsed
    // as reports.
    child_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child_->setStandardInputFile(QProcess::nullDevice());
    child_->setChildProcessModifier(dies_with_parent());
    connect(child_, &QProcess::readyReadStandardOutput, this, &release_fetch::read_reports);
    connect(child_, &QProcess::finished, this, &release_fetch::on_finished);
    connect(child_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors, such as a crash, are left to finished; a process that never started emits
        // no finished, so it is handled here.
        if (error != QProcess::FailedToStart) return;
        const QString reason = child_->errorString();
        // deleteLater, because this runs inside a signal of the very object being deleted.
        child_->deleteLater();
        child_ = nullptr;
        emit failed({KAVEL_ERROR_INTERNAL,
                     tr("Cannot start the release list process %1").arg(child_program_), reason});
    });
    child_->start();
}

void release_fetch::read_reports() {
    // Output arrives in arbitrary pieces: after "release 3.12.1\t20" the text waits in pending_
    // until a later read brings the line break.
    pending_ += child_->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        const auto report = parse_release_report(std::string_view(line.constData(), line.size()));
        // Unknown or malformed lines are skipped and the rest of the list is still read.
        if (!report) continue;
        switch (report->type) {
            case release_report::kind::release:
                list_.releases.push_back({QString::fromStdString(report->version),
                                          QString::fromStdString(report->release_date)});
                break;
            case release_report::kind::info:
                list_.source = parse_release_source(QByteArray::fromStdString(report->info));
                break;
            case release_report::kind::failed:
                list_.failure = library_failure{report->failure.category,
                                                QString::fromStdString(report->failure.message),
                                                QString::fromStdString(report->failure.cause)};
                break;
            case release_report::kind::end:
                ended_ = true;
                break;
        }
    }
}

void release_fetch::on_finished(int exit_code, QProcess::ExitStatus status) {
    // Takes in output still unread when the process ended, which may hold the end line; child_
    // must still be set here.
    read_reports();
    child_->deleteLater();
    child_ = nullptr;
    // The end line decides, not the exit status: without it the list may be cut short, so it is
    // dropped even after exit status 0.
    if (ended_) return emit fetched(list_);
    emit failed({KAVEL_ERROR_INTERNAL,
                 tr("The release list process ended unexpectedly (%1).")
                     .arg(status == QProcess::CrashExit ? tr("it crashed")
                                                        : tr("exit status %1").arg(exit_code)),
                 {}});
}

}  // namespace kavel::gui
