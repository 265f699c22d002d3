/*
 * Turns an install's progress and outcome into translated sentences. Progress is worded by phase;
 * while downloading or checking, a total of 0 counts as an unknown size and drops the "of" part.
 * The outcome is worded by how the archive was verified, and the digest or the reason goes into
 * the details. Nothing is kept between calls.
 */
#include "install_text.h"

#include <QCoreApplication>

#include "kavel.h"
#include "transfer_text.h"

namespace kavel::gui {
namespace {

// n picks the plural form and fills %n; the default of -1 is for texts without a count.
QString tr(const char *text, int n = -1) {
    return QCoreApplication::translate("kavel", text, nullptr, n);
}

QString download_text(const QString &version, const install_progress &progress) {
    const auto done = static_cast<double>(progress.done);
    const auto total = static_cast<double>(progress.total);
    const QString speed = speed_text(progress.speed);
    // Without a total there is no time left to work out, so only the amount and the speed are
    // told.
    if (progress.total == 0)
        return tr("Downloading %1: %2 at %3").arg(version, size_text(done), speed);
    const QString left = time_left_text(done, total, progress.speed);
    const QString text =
        tr("Downloading %1: %2 of %3 at %4").arg(version, size_text(done), size_text(total), speed);
    // An empty time left takes its comma with it.
    return left.isEmpty() ? text : tr("%1, %2").arg(text, left);
}

}  // namespace

QString progress_text(const QString &version, const install_progress &progress) {
    switch (progress.phase) {
        case KAVEL_PHASE_DOWNLOAD:
            return download_text(version, progress);
        case KAVEL_PHASE_VERIFY:
            if (progress.total == 0) return tr("Checking the SHA-256 digest of %1").arg(version);
            return tr("Checking the SHA-256 digest of %1: %2 of %3")
                .arg(version, size_text(static_cast<double>(progress.done)),
                     size_text(static_cast<double>(progress.total)));
        case KAVEL_PHASE_UNPACK:
            return tr("Unpacking %1: %2 of %n file(s)", static_cast<int>(progress.total))
                .arg(version)
                .arg(progress.done);
    }
    // A phase without a case above still gets a sentence, so an unfamiliar number does not leave
    // the text empty.
    return tr("Installing %1").arg(version);
}

status_message installed_message(const QString &version, const install_outcome &outcome) {
    switch (outcome.verification) {
        case KAVEL_ARCHIVE_SIGNED: {
            // "<e-mail> (<issuer>) <hex>": the signer, then the digest.
            const qsizetype digest_at = outcome.detail.lastIndexOf(QLatin1Char(' '));
            return {tr("Installed Python %1; signed by %2")
                        .arg(version, outcome.detail.left(digest_at)),
                    tr("SHA-256 %1").arg(outcome.detail.mid(digest_at + 1)), false};
        }
        case KAVEL_ARCHIVE_VERIFIED:
            return {tr("Installed Python %1; its SHA-256 matched the published one").arg(version),
                    tr("SHA-256 %1").arg(outcome.detail), false};
        case KAVEL_ARCHIVE_NOT_VERIFIED:
            return {tr("Installed Python %1, not verified: no published SHA-256").arg(version),
                    outcome.detail, false};
    }
    // Nothing was downloaded: the kept archive, checked as it was kept.
    return {tr("Installed Python %1 from the kept archive").arg(version), {}, false};
}

}  // namespace kavel::gui
