/*
 * Reads the library's JSON account of its last release listing into a release_source, and words
 * the messages that accompany the printed list. last_release_source() does the reading;
 * note_release_source() first gives the index and cache details, then chooses between the built-in
 * list, a cached list whose refresh failed, and an ordinary listing. Part of the wording comes
 * from the library's last error and not from the record, so the notes have to be made before
 * another library call replaces that error.
 */
#include "commands/release_source.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "host/failure.h"
#include "host/library_json.h"
#include "kavel.h"
#include "shell/follow_up.h"
#include "terminal/output.h"

namespace kavel::cli {
namespace {

using json = nlohmann::json;

// A missing key and a value of another type both give an empty string. The type is tested first
// because get() throws on a mismatch.
std::string text_of(const json &info, const char *key) {
    const auto member = info.find(key);
    return member != info.end() && member->is_string() ? member->get<std::string>() : "";
}

// Nothing is kept apart from 0: an absent cache age means there is no cache, while 0 is a cache
// just written. A fraction such as 3.0 is no integer and gives nothing.
std::optional<long long> number_of(const json &info, const char *key) {
    const auto member = info.find(key);
    if (member == info.end() || !member->is_number_integer()) return std::nullopt;
    return member->get<long long>();
}

// "less than a minute ago", "3 hours ago".
std::string age_text(long long seconds) {
    return seconds < 60 ? "less than a minute ago" : duration_text(seconds) + " ago";
}

// When the index is asked again, and how to ask it now.
void note_retry(const release_source &source) {
    const std::string refresh = kavel_command("list --remote --refresh");
    // An absent delay and one that has run out read the same: the next listing asks again.
    if (source.retry_in_seconds && *source.retry_in_seconds > 0)
        note("The release index is asked again in %s, or now with: %s\n",
             duration_text(*source.retry_in_seconds).c_str(), refresh.c_str());
    else
        note("The release index is asked again at the next listing, or now with: %s\n",
             refresh.c_str());
}

// Why the built-in list answers: the index could not be reached, it
// answered but could not be used, or an earlier listing found so.
void note_built_in(const release_source &source, std::size_t count) {
    // No failure on record means that this listing did not try the index itself. With a cache age
    // of 7200 the note ends in ", kept 2 hours ago".
    if (!source.failure) {
        const std::string since =
            source.cache_age_seconds ? ", kept " + age_text(*source.cache_age_seconds) : "";
        note("offline: showing the built-in list of %zu releases%s\n", count, since.c_str());
    } else if (!source.answered) {
        const std::string cause = kavel_last_error_cause();
        // The temporary string from failure_text() lives until this whole call ends, so its
        // c_str() may be passed here but not stored in a variable beforehand.
        note(
            "offline: the release index at %s cannot be reached (%s); showing the built-in list "
            "of %zu releases\n",
            source.origin.c_str(), cause.empty() ? failure_text().c_str() : cause.c_str(), count);
        // The hint is for users who have named no mirror; a variable set to an empty text counts
        // as unset.
        if (const char *mirror = std::getenv("KAVEL_PYTHON_MIRROR"); !mirror || !*mirror)
            note("A mirror to list and download from can be named with KAVEL_PYTHON_MIRROR\n");
    } else if (const long status = http_status(); status != 0) {
        // http_status() is nonzero only while the last error is of the HTTP status category, so
        // other unusable answers go to the last branch.
        note(
            "the release index at %s answered HTTP %ld; showing the built-in list of %zu "
            "releases\n",
            source.origin.c_str(), status, count);
        if (const char *mirror = std::getenv("KAVEL_PYTHON_MIRROR"); mirror && *mirror)
            note(
                "A mirror that serves only the archives has no release index: the built-in list "
                "stands in for it\n");
    } else {
        // The failure can be dereferenced here because the first branch took the case without one.
        note(
            "the release index at %s answered, but: %s; showing the built-in list of %zu "
            "releases\n",
            source.origin.c_str(), in_voice(*source.failure).c_str(), count);
    }
    note_retry(source);
}

}  // namespace

release_source last_release_source() {
    const json info = parse_library_json(kavel_release_list_info_json());
    release_source found;
    // Anything but an object leaves the other fields at their defaults: empty texts, no numbers
    // and no failure.
    if (!info.is_object()) {
        found.source = "none";
        return found;
    }
    found.source = text_of(info, "source");
    found.origin = text_of(info, "origin");
    found.index_url = text_of(info, "index_url");
    found.cache_file = text_of(info, "cache_file");
    found.cache_age_seconds = number_of(info, "cache_age_seconds");
    found.retry_in_seconds = number_of(info, "retry_in_seconds");
    // The optional is set by the presence of a string, even an empty one, since the notes branch
    // on whether there was a failure and not on its text.
    if (const auto failure = info.find("failure"); failure != info.end() && failure->is_string())
        found.failure = failure->get<std::string>();
    const auto answered = info.find("answered");
    found.answered = answered != info.end() && answered->is_boolean() && answered->get<bool>();
    return found;
}

void note_release_source(const release_source &source, std::size_t count) {
    detail("Release index: %s\n", source.index_url.c_str());
    if (source.cache_age_seconds)
        detail("Release cache: %s, written %s\n", source.cache_file.c_str(),
               age_text(*source.cache_age_seconds).c_str());
    else
        detail("Release cache: %s, not written yet\n", source.cache_file.c_str());
    // The built-in list is tested first because it has its own wording for failures; a failure
    // beside a cached list means only that the refresh did not work.
    if (source.source == "builtin") {
        note_built_in(source, count);
    } else if (source.source == "cache" && source.failure) {
        // A refresh that failed: the cached list answers.
        note("kavel list: could not refresh the release list: %s\n", failure_text().c_str());
    } else {
        detail("Listed from the %s\n",
               source.source == "index" ? "release index, just downloaded" : "release cache");
    }
}

// Takes the largest unit that fits and rounds to it: 5400 seconds are at least an hour, and (5400
// + 1800) / 3600 gives "2 hours". The unit is chosen before rounding, so 3599 seconds stay in
// minutes and read "60 minutes".
std::string duration_text(long long seconds) {
    struct unit {
        long long seconds;
        const char *name;
    };
    // Must run from largest to smallest, as the first unit that fits is used, and must end with
    // the second.
    constexpr unit k_units[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
    if (seconds < 0) seconds = 0;
    for (const unit &u : k_units) {
        // The unit of one second is not skipped even for 0, so the loop returns for every input
        // and the line after it is not reached.
        if (seconds < u.seconds && u.seconds != 1) continue;
        // Rounded to the nearest whole unit, as a person would say it.
        const long long count = (seconds + u.seconds / 2) / u.seconds;
        return std::to_string(count) + " " + u.name + (count == 1 ? "" : "s");
    }
    return "0 seconds";
}

}  // namespace kavel::cli
