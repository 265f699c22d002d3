/*
 * kavel: manages several Python interpreter versions for one user.
 *
 * The library keeps its state in process-wide variables, without locks:
 * calls must come from one thread at a time, and a ProgressCallback runs on
 * the calling thread. Every text it returns is owned by the library: the
 * host never frees it and never writes into it. How long each text stays
 * valid, and which calls rewrite it, is stated beside its function.
 *
 * Operations that return int give 0 on success and -1 on failure; after a
 * failure kavel_last_error() holds the reason. Operations that return
 * const char * never return NULL. A successful call leaves the last error
 * as it was, except where a function says otherwise.
 *
 * Messages: each function lists, under "Errors:", every message it can leave
 * in the last error, exactly as formatted ("%s" stands for the path, name or
 * reason the text names, "%ld" for a number). The functions that initialise
 * the library on demand (all but kavel_init, kavel_init_root, kavel_cleanup,
 * kavel_last_error, kavel_last_error_category, kavel_last_error_cause,
 * kavel_semver_compare, kavel_detect_version_from_dir,
 * kavel_archive_verification, kavel_release_list_info_json and
 * kavel_library_version) first empty the last error when they do so,
 * and may also leave these when memory runs out (or another internal
 * failure stops them):
 * Errors: "Internal error: %s"
 *   "Internal error"
 *
 * Storage tree, beneath the storage root (KAVEL_ROOT, or else
 * "$HOME/.quendrel-kavel"; see kavel_init):
 *   versions/<version>/                     one directory per installed version
 *   downloads/python-<v>-embed-amd64.zip    archives, kept for reinstalls, each
 *     with its Sigstore bundle (".sigstore") or digest record (".sha256")
 *   staging/<version>.part-<pid>-<n>/       archives being unpacked; never a version
 *   current                                 symbolic link to the active version
 *   current.part-<pid>-<n>/current          its replacement, for a moment
 *   versions_cache.json                     release list, fresh for one day
 *                                           (the built-in list for 600 seconds)
 *
 * Environment:
 * - KAVEL_ROOT, when set and not empty, is the storage root of a
 *   kavel_init or kavel_init_root given none: "~/" at its start stands for
 *   the home directory, and a relative value is made absolute at once.
 * - KAVEL_PYTHON_MIRROR, when set to an origin such as
 *   "https://mirror.example.org" or "http://127.0.0.1:8080" (scheme http or
 *   https, host, optional port, optionally a path prefix such as "/python"),
 *   replaces "https://" and the Python web site's host in the release index
 *   URL, the archive and bundle URLs, the digest lookups and each release
 *   record's "download_url". Unset or empty, nothing changes. Any other
 *   value (another scheme, a user name, a query, blanks) fails every
 *   download at once, before any request, with
 *   "KAVEL_PYTHON_MIRROR is not a usable origin: %s" (the value).
 * - KAVEL_HTTP_TIMEOUT: seconds (a positive integer; default 30, at most
 *   86400) that a connection may take to open, and that a transfer may go
 *   without receiving a byte (of the body, the headers or anything else
 *   the connection brings), before it fails with "curl failed: %s"
 *   carrying libcurl's text, Timeout was reached. A slow transfer that
 *   still moves is never cut.
 * - KAVEL_REQUIRE_DIGEST: "1" refuses an archive for which no SHA-256 is
 *   published, downloaded or kept (see kavel_install); the require_digest
 *   option of kavel_install_with overrides it.
 * - KAVEL_REQUIRE_SIGNATURE: "1" refuses an archive without a Sigstore
 *   bundle that verifies, downloaded or kept (see kavel_install).
 * - KAVEL_SIGSTORE_TRUST_ROOT, when set and not empty, names a Sigstore
 *   trust root file (a "trusted_root.json", media type
 *   "application/vnd.dev.sigstore.trustedroot+json;version=0.1"; at most
 *   1 MiB) that bundles are verified against instead of the public one
 *   built in: for a private Sigstore instance, or after the public root
 *   has rotated.
 * - SSL_CERT_FILE and SSL_CERT_DIR, when set and not empty, name the
 *   certificate file and directory that HTTPS peers are verified against.
 * - http_proxy, https_proxy, HTTPS_PROXY, no_proxy and NO_PROXY choose
 *   proxies as libcurl reads them.
 *
 * Every transfer sends the user agent "quendrel-kavel/1.0", follows at most
 * 30 redirects and only to http or https, and succeeds only with status
 * 200. Its failures leave "curl_easy_init failed" (libcurl cannot be
 * loaded), "fopen failed for %s" (the output path cannot be written; a
 * directory there fails before any request), "curl failed: %s" (libcurl's
 * text, also when libcurl refuses an option a safety property rests on) or
 * "HTTP response code: %ld".
 */
#ifndef KAVEL_H
#define KAVEL_H

#if defined(__GNUC__)
#define KAVEL_API __attribute__((visibility("default")))
#else
#define KAVEL_API
#endif

#ifdef __cplusplus
#define KAVEL_NOEXCEPT noexcept
extern "C" {
#else
#define KAVEL_NOEXCEPT
#endif

/* ------------------------------------------------------------------------
 * Progress
 * ---------------------------------------------------------------------- */

/*
 * Called synchronously on the caller's thread from inside kavel_install:
 * during the download with the percent of bytes received (while the server
 * declared a length) and the average speed in MiB/s, then once per unpacked
 * archive entry with speed 0 (see KAVEL_PHASE_DOWNLOAD and
 * KAVEL_PHASE_UNPACK; the verify phase is not reported here). user_data is
 * the pointer passed to kavel_install, unchanged (NULL allowed). The
 * callback has no result; to stop the install it calls kavel_cancel.
 *
 * It may call back into the library: kavel_last_error, kavel_semver_compare,
 * kavel_get_current_version, kavel_list_installed_json,
 * kavel_detect_version_from_dir, kavel_ensure_user_path, kavel_cancel, and
 * kavel_use, kavel_enable_pip, kavel_uninstall and kavel_create_venv on
 * other versions, work as outside it, and the install goes on (until it
 * sees the cancel). It must not call kavel_init, kavel_cleanup,
 * kavel_install, kavel_install_with, kavel_archive_verification,
 * kavel_list_remote_json or kavel_refresh_remote_json: the running install
 * keeps to the storage root and the transfer it started, and a release
 * list fetched would forget a cancel asked for.
 */
typedef void (*ProgressCallback)(void *user_data, double percent, double speed);

/* ------------------------------------------------------------------------
 * Library state and errors
 * ---------------------------------------------------------------------- */

/*
 * Chooses the storage root and creates it with its "versions" and
 * "downloads" directories (a failure shows in later calls). storage_dir is
 * used as passed when it is neither NULL nor "" (a relative root then
 * means a place below the working directory of each later call). Otherwise
 * KAVEL_ROOT, when set and not "", is the root: "~" or a leading "~/"
 * stands for the home directory, as a shell reads it, and a relative value
 * is taken against the working directory now, once, without "." components
 * or repeated and trailing slashes. Otherwise the root is
 * "$HOME/.quendrel-kavel" (the password entry's home when HOME is unset,
 * else "/tmp"). The root is cut to 511 bytes. Always returns 0 and leaves
 * no message; empties the last error and its category. Other operations
 * call it with NULL themselves when the library is not initialised.
 */
KAVEL_API int kavel_init(const char *storage_dir) KAVEL_NOEXCEPT;

/* Flags of kavel_init_root. */
#define KAVEL_ROOT_READ_ONLY 1 /* create nothing: for calls that only read */

/*
 * kavel_init that says whether the root can be used. The root is chosen as
 * kavel_init chooses it and then made absolute (against the working
 * directory, without "." components or repeated and trailing slashes;
 * ".." stays). Without KAVEL_ROOT_READ_ONLY the root (with its missing
 * parents), "versions" and "downloads" are created where missing, and each
 * must be a directory this process may write and search. With it nothing is
 * created: a missing root is fine (nothing is installed there), and only a
 * root that is not a directory (a file, or a path below one) or cannot be
 * searched fails, with "storage root %s cannot be read: %s". Either way the
 * library is initialised on that root (cut to 511 bytes), the last error is
 * emptied first, and kavel_path(KAVEL_PATH_ROOT, NULL) gives the root.
 * 0, or -1 with the message, KAVEL_ERROR_CONFIGURATION for a root longer
 * than 511 bytes, else KAVEL_ERROR_FILE_SYSTEM with the system's reason as
 * the cause ("Permission denied", "Not a directory").
 * Errors: "storage root %s is too long: at most %ld bytes"
 *   "storage root %s is not a writable directory: %s"
 *   "storage root %s has no usable %s directory: %s"
 *   "storage root %s cannot be read: %s"
 */
KAVEL_API int kavel_init_root(const char *storage_dir, int flags) KAVEL_NOEXCEPT;

/*
 * Frees the texts of kavel_list_remote_json, kavel_list_installed_json and
 * kavel_release_list_info_json, empties the texts of
 * kavel_get_current_version, kavel_detect_version_from_dir, kavel_path and
 * kavel_last_error (with its category and cause), and returns the library
 * to the uninitialised state. The root passed to kavel_init does not
 * outlive it. Safe to call at any time; leaves no message.
 */
KAVEL_API void kavel_cleanup(void) KAVEL_NOEXCEPT;

/*
 * The message of the most recent failure, or "" when none is recorded.
 * The address is the same for the library's lifetime; the text is rewritten
 * by the next failure, by kavel_init (also when another function initialises
 * the library) and by kavel_cleanup. Needs no initialisation.
 */
KAVEL_API const char *kavel_last_error(void) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Version strings
 * ---------------------------------------------------------------------- */

/*
 * Compares two version texts ("3.12", "v3.12.0", "3.13.0-rc1"): negative,
 * zero or positive as a is older than, the same as, or newer than b. Only
 * the sign is meaningful. NULL is older than any version; "" is version 0
 * (the same as "0.0.0"). Needs no initialisation, leaves no message and
 * rewrites nothing.
 */
KAVEL_API int kavel_semver_compare(const char *a, const char *b) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Catalogue
 * ---------------------------------------------------------------------- */

/*
 * The installable releases as compact JSON:
 *   [{"version":"3.13.0","release_date":"2024-10-07","lts":true,
 *     "download_url":"https://..."}, ...]
 * From the release cache when it is younger than a day, else from the
 * release index (cached afterwards; an index that is not standard JSON, or
 * is larger than 64 MiB, is not used, and is not downloaded past 64 MiB),
 * else from a built-in table of 22 releases, which is then cached so that
 * calls do not wait for the network each time: a cache holding the
 * built-in table answers for 600 seconds only, after which the index is
 * asked again. A release cache that is no regular file (a FIFO, a link to
 * a device) is never read, nor waited for. Each origin (the official site,
 * or each KAVEL_PYTHON_MIRROR) has a release cache of its own, and each
 * call reads the index into memory, never into a file another call could
 * share. With an unusable KAVEL_PYTHON_MIRROR nothing is fetched, read or
 * cached, and the result is "[]". kavel_release_list_info_json says which
 * of these answered. Never NULL ("[]" at worst). Frees the text of its
 * previous call first; the new text stays valid until the next call or
 * kavel_cleanup. Never fails, but a failed download of the index leaves
 * its message:
 * Errors: "KAVEL_PYTHON_MIRROR is not a usable origin: %s"
 *   "curl_easy_init failed"
 *   "curl failed: %s"
 *   "HTTP response code: %ld"
 */
KAVEL_API const char *kavel_list_remote_json(void) KAVEL_NOEXCEPT;

/*
 * The same list as kavel_list_remote_json, but the release index is
 * downloaded first even when the release cache is fresh; when that fails,
 * the answer comes from the cache or the built-in table as there. Shares
 * kavel_list_remote_json's text: it stays valid until the next call of
 * either function or kavel_cleanup. Never NULL.
 */
KAVEL_API const char *kavel_refresh_remote_json(void) KAVEL_NOEXCEPT;

/*
 * The release list of the built-in table, as kavel_list_remote_json
 * returns (and caches) it when neither the release cache nor the release
 * index answers; a host compares the records to tell that it is offline
 * (the "download_url" members follow KAVEL_PYTHON_MIRROR as it is now).
 * Touches no file and needs no initialisation. The text stays valid until
 * the next call of this function. Never NULL.
 */
KAVEL_API const char *kavel_builtin_releases_json(void) KAVEL_NOEXCEPT;

/*
 * Where the text of the last kavel_list_remote_json or
 * kavel_refresh_remote_json came from, as compact JSON, members in this
 * order:
 *   {"source":"builtin","origin":"https://www.python.org",
 *    "index_url":"https://www.python.org/api/v2/downloads/release/?format=json",
 *    "cache_file":"/root/versions_cache.json","cache_age_seconds":null,
 *    "retry_in_seconds":600,"failure":"curl failed: Couldn't resolve host name",
 *    "answered":false}
 * - "source": "cache" (the release cache, fresh, or kept after a failed
 *   refresh), "index" (downloaded by that call), "builtin" (the built-in
 *   table, written by that call or read from the cache within its 600
 *   seconds) or "none" (no list asked for yet, or an unusable
 *   KAVEL_PYTHON_MIRROR: the result was "[]").
 * - "origin", "index_url", "cache_file": the origin listed, its release
 *   index and its release cache file; null with "none".
 * - "cache_age_seconds": the age of the release cache file as that call
 *   found it (before any refresh; negative when modified in the future);
 *   null when there was none, or it was no regular file.
 * - "retry_in_seconds": with "builtin", how long until a listing asks the
 *   index again (0 when the list could not be cached); else null.
 * - "failure": why the index gave no list in that call: the message of a
 *   failed download (as the last error holds it), "The release index is
 *   not standard JSON", "The release index is not a JSON array", "The
 *   release index lists no final Python 3 release" or "The release list
 *   cannot be written to <cache_file>"; with an unusable mirror, its
 *   message. null when the index was not asked, or answered with a list.
 * - "answered": whether a server answered the request for the index: true
 *   for a list, another status than 200, or a body that arrived (in part,
 *   or not usable); false when none was reached; null when nothing was
 *   asked.
 * Texts in it (a path) that are not UTF-8 are escaped as in
 * kavel_list_installed_json. Never NULL; valid until the next
 * kavel_list_remote_json, kavel_refresh_remote_json or kavel_cleanup.
 * Needs no initialisation, leaves no message.
 */
KAVEL_API const char *kavel_release_list_info_json(void) KAVEL_NOEXCEPT;

/*
 * The name of the active version (the last component of the "current"
 * link), or "" when none is active. Always the same buffer: its text is
 * rewritten by this function, kavel_list_installed_json, kavel_use,
 * kavel_uninstall, kavel_create_venv (given no version) and kavel_cleanup.
 * Leaves no message.
 */
KAVEL_API const char *kavel_get_current_version(void) KAVEL_NOEXCEPT;

/*
 * The installed versions, newest first, as compact JSON:
 *   [{"version":"3.13.0","current":false,"path":"/root/versions/3.13.0"}]
 * A version is a directory in "versions" (or a link to one) whose status can
 * be read. A name or path that is not UTF-8 (a storage root whose path is
 * not) is listed all the same: each byte that is not part of a UTF-8
 * sequence is written as the escape "\uDCxx", 0xDC00 plus the byte ("xx"
 * its two upper-case hexadecimal digits), the lone surrogate that Python's
 * surrogateescape gives that byte: json.loads, then os.fsencode, gives the
 * path's bytes back. A strict JSON reader refuses such an escape; a host in
 * C decodes it back to the byte. Never NULL ("[]" when nothing is installed). Frees the text of
 * its previous call first; the new text stays valid until the next call
 * (kavel_use makes such calls) or kavel_cleanup. Rewrites the text of
 * kavel_get_current_version. Leaves no message.
 */
KAVEL_API const char *kavel_list_installed_json(void) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Installation
 * ---------------------------------------------------------------------- */

/*
 * Downloads (or reuses from "downloads") the embeddable x86-64 archive of
 * version, unpacks it into "versions/<version>" and enables site imports.
 * An installed version is left as it is. version NULL, "", blanks or "v"
 * fail with "Version cannot be empty". callback may be NULL (no reports).
 * Rewrites the texts of kavel_archive_verification. A success may leave
 * the message of a failed kavel_enable_pip ("Version directory not
 * found: %s", "Failed to read %s", "Failed to write to %s"), which does not
 * undo the install.
 *
 * A downloaded archive is hashed as it arrives. After a complete response
 * its Sigstore bundle, "<archive URL>.sigstore", is fetched from the same
 * origin (at most 1 MiB) and verified, with no other request, for the
 * release manager python.org names for the version's series (3.12 and 3.13:
 * thomas@python.org through https://accounts.google.com), against the
 * trust root built in (Sigstore's public one) or KAVEL_SIGSTORE_TRUST_ROOT's:
 * the certificate chains to a certificate authority of the trust root at
 * the time the transparency log took the entry and is valid then (its life
 * is ten minutes; today's date does not matter), allows code signing, and
 * names the signer's address and OpenID Connect issuer; the signature
 * verifies over the archive's SHA-256; and the log entry (a hashedrekord
 * 0.0.1) records that digest, signature and certificate, in a log of the
 * trust root whose signed entry timestamp, and inclusion proof where the
 * bundle has one, verify. A bundle that verifies makes the archive signed
 * (KAVEL_ARCHIVE_SIGNED) and is kept as <archive>.sigstore beside it; no
 * digest is looked up. A bundle that fails any step keeps nothing and fails
 * the call with "Sigstore verification failed for %s: %s" (archive path and
 * the step: "bundle format", "media type", "message digest", "certificate",
 * "signature", "certificate chain", "certificate validity", "code signing
 * usage", "identity", "issuer", "log entry kind", "log id", "signed entry
 * timestamp", "inclusion proof" or "log entry body"; kavel_last_error_cause
 * says what was found instead where that helps), or with
 * "KAVEL_SIGSTORE_TRUST_ROOT is not a usable trust root: %s" (the path; the
 * cause says why).
 *
 * There is no bundle when its fetch fails in any way (a 404 from a site that
 * publishes none), when the answer is not a Sigstore bundle at all, for a
 * series with no known signer, and when libcrypto cannot be loaded. Then,
 * if KAVEL_REQUIRE_SIGNATURE is "1", nothing is kept and the call fails with
 * "No Sigstore bundle for %s: %s" (archive path, reason); otherwise the
 * SHA-256 that the site publishes is looked up on the same origin
 * (GET /api/v2/downloads/release/?name=Python%20<version>&format=json, then
 * /api/v2/downloads/release_file/?release=<id>&format=json). On a
 * match the archive is kept with <archive>.sha256 beside it, in
 * sha256sum's format. On a mismatch nothing is kept and the call fails with
 * "SHA-256 mismatch for %s: expected %s, got %s" (archive path, published
 * and received digests). When no digest can be had the archive is kept
 * unverified, unless a digest is required (KAVEL_REQUIRE_DIGEST is "1", or
 * kavel_install_with's require_digest): then nothing is kept and the call
 * fails with "No published SHA-256 for %s: %s" (archive path, reason).
 *
 * A kept archive with a ".sigstore" beside it is verified against that
 * bundle again, with no request (an unusable KAVEL_SIGSTORE_TRUST_ROOT
 * fails the call, as above); when it fails, both are removed and the
 * archive is downloaded again. Without one, KAVEL_REQUIRE_SIGNATURE "1"
 * has the archive downloaded again. A kept archive with a ".sha256" beside
 * it is checked against that record; on a mismatch, or a record that is not
 * a regular file (which is never waited on), both are removed and the
 * archive is downloaded again. A kept archive with neither is used as it
 * is, with no request, unless a digest is required: then the published
 * SHA-256 is looked up, and on a match the record is written and the
 * archive used, on a mismatch the archive is downloaded again, and when
 * none can be had the call fails with "No published SHA-256 for %s: %s" and
 * the archive stays. kavel_cancel stops the install as it stops
 * kavel_install_with.
 * Errors: "Version cannot be empty"
 *   "Invalid version name: %s"
 *   "KAVEL_PYTHON_MIRROR is not a usable origin: %s"
 *   "curl_easy_init failed"
 *   "fopen failed for %s"
 *   "curl failed: %s"
 *   "HTTP response code: %ld"
 *   "Sigstore verification failed for %s: %s"
 *   "KAVEL_SIGSTORE_TRUST_ROOT is not a usable trust root: %s"
 *   "No Sigstore bundle for %s: %s"
 *   "SHA-256 mismatch for %s: expected %s, got %s"
 *   "No published SHA-256 for %s: %s"
 *   "cannot load libzip: %s"
 *   "miniz failed to open zip archive: %s"
 *   "Failed to extract: %s"
 *   "Version directory not found: %s"
 *   "Failed to read %s"
 *   "Failed to write to %s"
 *   "Installation of %s cancelled"
 *
 * The archive is unpacked under "staging", site imports are enabled there
 * (a failure there names the path file beneath the version directory, where
 * the user finds it), and the tree is renamed into place once every entry
 * is written, so a version directory is complete, site imports on, or
 * absent: after a failed or killed install the next call unpacks again, and
 * removes what no process holds staged (see kavel_clean_json, which also
 * leaves the archive and its record alone while an install checks and
 * unpacks them). The "staging"
 * directory itself stays, for the installs that may be about to use it.
 * When another process installs the same version meanwhile, both calls
 * succeed. Only where the versions directory is on another file system
 * than the storage root (or the rename says EXDEV) is the archive unpacked
 * in place. "Failed to extract: %s" names the entry's path beneath the
 * version directory (cut at 2047 bytes when it does not fit, which fails
 * the entry), or the version directory itself when the tree cannot be
 * staged or moved there. The cause (kavel_last_error_cause) is the system's
 * reason where a call failed: "No space left on device" for a full disk,
 * during the download too, whose message stays "curl failed: Failed writing
 * received data to disk/application" (category KAVEL_ERROR_FILE_SYSTEM).
 */
KAVEL_API int kavel_install(const char *version, ProgressCallback callback,
                            void *user_data) KAVEL_NOEXCEPT;

/* Results of kavel_archive_verification. */
#define KAVEL_ARCHIVE_NOT_DOWNLOADED 0
#define KAVEL_ARCHIVE_VERIFIED 1
#define KAVEL_ARCHIVE_NOT_VERIFIED 2
#define KAVEL_ARCHIVE_SIGNED 3

/*
 * What the last kavel_install (or kavel_install_with) established about the
 * archive it downloaded: KAVEL_ARCHIVE_SIGNED, with *detail
 * "<e-mail> (<issuer>) <hex>", as in
 * "thomas@python.org (https://accounts.google.com) 38dc4e2c...d405": the
 * signer its Sigstore bundle verified for, a space, and the 64 lowercase
 * hexadecimal digits of its SHA-256 (also for a kept archive whose kept
 * bundle verified again); KAVEL_ARCHIVE_VERIFIED, with *detail the 64
 * lowercase hexadecimal digits of its SHA-256, which matched the published
 * one; KAVEL_ARCHIVE_NOT_VERIFIED, with *detail the reason no digest could
 * be had; or KAVEL_ARCHIVE_NOT_DOWNLOADED, with *detail "", when that call
 * downloaded nothing (and reused no signed archive) or failed before the
 * archive was kept. detail may be NULL. The text is the library's, valid
 * until the next kavel_install, kavel_install_with or kavel_cleanup. Needs
 * no initialisation, leaves no message and rewrites
 * nothing.
 */
KAVEL_API int kavel_archive_verification(const char **detail) KAVEL_NOEXCEPT;

/*
 * Turns on "import site" in the "._pth" path file of an installed version
 * and creates its "Scripts" directory. version NULL, "", blanks or "v" fail
 * with "Version cannot be empty". Rewrites no result text. The path file is
 * replaced whole, by rename from a uniquely named file beside it, and keeps
 * its permission bits; a path file that is a symbolic link keeps pointing at
 * its file, which is the one replaced. "Failed to write to %s" (the path
 * file) when it may not be written or no file can be made beside it; it
 * then stays as it was.
 * Errors: "Version cannot be empty"
 *   "Version directory not found: %s"
 *   "Failed to read %s"
 *   "Failed to write to %s"
 */
KAVEL_API int kavel_enable_pip(const char *version) KAVEL_NOEXCEPT;

/*
 * Removes an installed version's directory; when it is the active version
 * the "current" link is removed first. The downloaded archive is kept.
 * version NULL, "", blanks or "v" fail with "Version cannot be empty".
 * Rewrites the text of kavel_get_current_version (emptied when the active
 * version goes).
 * Errors: "Version cannot be empty"
 *   "Version %s is not installed"
 *   "Failed to remove directory: %s"
 */
KAVEL_API int kavel_uninstall(const char *version) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Activation and projects
 * ---------------------------------------------------------------------- */

/*
 * Points "current" at an installed version, named exactly, by "latest", or
 * by a leading part such as "3.12" (the newest installed match). version
 * NULL, "", blanks or "v" fail with "Version parameter cannot be empty".
 * The link is replaced in one step: a new link is made beside it
 * (in "current.part-<pid>-<n>/") and renamed over it, so "current" is never
 * missing and activations in several processes at once all succeed, the
 * last one winning. "symlink failed: %s (%s -> %s)" carries the system's
 * reason (also as the cause), the version directory and the link.
 * Rewrites the text of kavel_get_current_version on success; for "latest"
 * and a leading part it rewrites the text of kavel_list_installed_json,
 * which ends the validity of that function's earlier text. "latest" with
 * nothing installed fails with "No version is installed in %s" (the
 * versions directory; KAVEL_ERROR_NOT_INSTALLED).
 * Errors: "Version parameter cannot be empty"
 *   "Python version %s is not installed at %s"
 *   "No version is installed in %s"
 *   "symlink failed: %s (%s -> %s)"
 */
KAVEL_API int kavel_use(const char *version) KAVEL_NOEXCEPT;

/* Has no effect on this platform; returns 0 and rewrites nothing. */
KAVEL_API int kavel_ensure_user_path(void) KAVEL_NOEXCEPT;

/*
 * The version a project directory asks for, read from ".python-version",
 * "pyproject.toml" or "Pipfile" (in that order); dir NULL or "" means the
 * current directory. Returns "" when no file answers, and when dir is longer
 * than 1000 bytes (nothing is read then). Each file must be a regular file
 * (or a link to one): a FIFO, a device or a directory of that name names no
 * version, as a missing file does. At most the first 1 MiB of a file is
 * read, and lines are read whole. Needs no initialisation and never sets the
 * last error. The text stays valid until the next call of this function,
 * which rewrites it, or kavel_cleanup.
 */
KAVEL_API const char *kavel_detect_version_from_dir(const char *dir) KAVEL_NOEXCEPT;

/*
 * Creates a virtual environment in target_dir for an installed version
 * (NULL or "" means the active one): the version's interpreter runs
 * "-I -m venv target_dir" (isolated: nothing of the working directory or
 * PYTHONPATH is imported), in a child process waited for whatever the host
 * does with SIGCHLD; when it cannot, a minimal "bin" and "pyvenv.cfg" are
 * written instead. target_dir NULL or "" fails with "target_dir cannot be
 * empty"; one of 2048 bytes or more, or holding a line feed or carriage
 * return, is refused before anything is created. Rewrites the text of
 * kavel_get_current_version when given no version. "Failed to create
 * pyvenv.cfg in %s" when "pyvenv.cfg" cannot be opened or written whole (a
 * full disk); the system's reason is the cause, and a part-written file is
 * removed.
 * Errors: "target_dir cannot be empty"
 *   "target_dir is too long: %s"
 *   "target_dir contains a line break: %s"
 *   "No active Python version specified or found"
 *   "Python version %s is not installed at %s"
 *   "Failed to create pyvenv.cfg in %s"
 */
KAVEL_API int kavel_create_venv(const char *version, const char *target_dir) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * About the library
 * ---------------------------------------------------------------------- */

/*
 * The library's own version, such as "1.0.0". A constant text. Needs no
 * initialisation, leaves no message.
 */
KAVEL_API const char *kavel_library_version(void) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Why a call failed
 * ---------------------------------------------------------------------- */

/* Categories of kavel_last_error_category. */
#define KAVEL_ERROR_NONE 0             /* no failure recorded */
#define KAVEL_ERROR_INVALID_ARGUMENT 1 /* an empty, malformed or refused argument */
#define KAVEL_ERROR_NOT_INSTALLED 2    /* the version named is not installed */
#define KAVEL_ERROR_NO_MATCH 3         /* a request that no version satisfies */
#define KAVEL_ERROR_NETWORK 4          /* the transfer failed (libcurl's text is the cause) */
#define KAVEL_ERROR_HTTP_STATUS 5      /* the server answered another status than 200 */
#define KAVEL_ERROR_DIGEST_MISMATCH 6  /* the archive differs from its published digest */
#define KAVEL_ERROR_NO_DIGEST 7        /* a digest was required and none could be had */
#define KAVEL_ERROR_ARCHIVE 8          /* the archive cannot be opened or unpacked */
#define KAVEL_ERROR_FILE_SYSTEM 9      /* a file could not be read, written or moved */
#define KAVEL_ERROR_CANCELLED 10       /* the host cancelled the call */
#define KAVEL_ERROR_MISSING_LIBRARY 11 /* libcurl or libzip cannot be loaded */
#define KAVEL_ERROR_CONFIGURATION 12   /* an unusable environment setting */
#define KAVEL_ERROR_INTERNAL 13        /* memory ran out, or another internal failure */
#define KAVEL_ERROR_SIGNATURE 14       /* a Sigstore bundle failed, or a required one is absent */

/*
 * The category (KAVEL_ERROR_*) of the failure whose message kavel_last_error
 * holds; KAVEL_ERROR_NONE when that text is "". Set and emptied together
 * with the message. Needs no initialisation, leaves no message.
 */
KAVEL_API int kavel_last_error_category(void) KAVEL_NOEXCEPT;

/*
 * The system's own reason for the failure that kavel_last_error holds,
 * where the system gave one: the strerror text of the failed call ("No space
 * left on device"), or libcurl's or libzip's text; "" when there is none.
 * The message itself stays exactly as documented; the cause is apart from
 * it. Same buffer for the library's lifetime; rewritten with the message.
 * Needs no initialisation, leaves no message.
 */
KAVEL_API const char *kavel_last_error_cause(void) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Where things are
 * ---------------------------------------------------------------------- */

/* What kavel_path names. */
#define KAVEL_PATH_ROOT 0         /* the storage root in use (absolute) */
#define KAVEL_PATH_VERSION_DIR 1  /* "versions/<version>" */
#define KAVEL_PATH_ARCHIVE 2      /* "downloads/python-<version>-embed-amd64.zip" */
#define KAVEL_PATH_INTERPRETER 3  /* "versions/<version>/python.exe", or "python" (see below) */
#define KAVEL_PATH_DOWNLOADS 4    /* "downloads" */
#define KAVEL_PATH_CURRENT_LINK 5 /* "current" */

/*
 * A path of the storage tree, composed as the library composes it, whether
 * or not anything is there: the root as kavel_init chose it (absolute
 * unless a relative root was passed to kavel_init), then "/" and the entry.
 * version is used by the kinds that name one (it is normalised as
 * kavel_install normalises it, and refused as kavel_install refuses it) and
 * ignored by the others (NULL allowed). KAVEL_PATH_INTERPRETER names the
 * interpreter kavel_create_venv runs: "python" in the version directory
 * when that is a regular file (a native build), else "python.exe", the
 * embeddable package's. Returns "" on failure
 * (KAVEL_ERROR_INVALID_ARGUMENT). The text stays valid until the next call
 * of this function or kavel_cleanup. Leaves no message on success.
 * Errors: "Version cannot be empty"
 *   "Invalid version name: %s"
 *   "Unknown path kind: %ld"
 */
KAVEL_API const char *kavel_path(int kind, const char *version) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Version requests
 * ---------------------------------------------------------------------- */

/*
 * A request names versions as people write them:
 *   3.12.6  v3.12  python3.12  py3.12  3.12.x  3.12.*   a release or a prefix
 *   latest                                               the newest
 *   >=3.10  >=3.10,<3.13  ~=3.11  ==3.12.*  !=3.12.1     specifiers
 *   ^3.11  ~3.11                                         caret and tilde forms
 * Prefixes match whole components: "3.1" names 3.1.5, never 3.12.0.
 *
 * Blanks around a request and around each clause are ignored; "v",
 * "python" and "py" before a version may be in any case, "latest" only in
 * lower case. A version form is one to four numbers joined by "." (at
 * most nine digits each). Specifiers compare release numbers in the order
 * of kavel_semver_compare (3.12 is 3.12.0), and a comma joins clauses that
 * must all hold: ">=", "<=", ">", "<", "==" and "!=" as written, "==3.12.*"
 * and "!=3.12.*" by whole components, "~=3.11" is >=3.11 and 3.*,
 * "~=3.11.2" is >=3.11.2 and 3.11.*; "^3.11" is >=3.11 and <4 (the first
 * component that is not 0 is kept: "^0.2" is <0.3), "~3.11" is >=3.11 and
 * <3.12, "~3.11.2" is >=3.11.2 and <3.12, "~3" is >=3 and <4; "===" compares
 * the text.
 *
 * A version is taken as it stands: it satisfies a version form when it is
 * that form's text or a release number whose leading components are the
 * form's, a specifier when it is a release number that every clause
 * admits, and "latest" whatever it is. So "3.12.6-custom" or "v3.12.6"
 * satisfy only "latest".
 */

/* Where kavel_resolve_request looks. */
#define KAVEL_RESOLVE_RELEASES 0  /* the release list of kavel_list_remote_json */
#define KAVEL_RESOLVE_INSTALLED 1 /* the installed versions */
#define KAVEL_RESOLVE_INSTALL 2   /* what an install of the request should act on */

/*
 * The version name that request picks: of the versions that satisfy it,
 * the newest in the order of kavel_semver_compare, a version named exactly
 * before any other (a directory "3.12" before 3.12.10 for "3.12"), the
 * first listed of equal ones. where says among which:
 * - KAVEL_RESOLVE_RELEASES: the release list, read as kavel_list_remote_json
 *   reads it (the release cache, else the index, else the built-in table,
 *   cached as there) but without freeing or rewriting that function's text:
 *   an earlier text of it stays valid.
 * - KAVEL_RESOLVE_INSTALLED: the installed versions, as
 *   kavel_list_installed_json lists them; neither its text nor that of
 *   kavel_get_current_version is rewritten.
 * - KAVEL_RESOLVE_INSTALL: the newest installed version that satisfies the
 *   request (not for "latest", which means the newest release), else a
 *   release named in full, taken as it stands without reading the release
 *   list (the list may be older than the server), else the newest release
 *   that satisfies it.
 * The request never becomes part of an address: only the name returned
 * may. Returns "" on failure; the messages name the request as passed
 * ("" for NULL), with KAVEL_ERROR_INVALID_ARGUMENT for one that is not a
 * request or an unknown where, KAVEL_ERROR_NO_MATCH when nothing matches.
 * With an unusable KAVEL_PYTHON_MIRROR the release list is not read and
 * the call fails with that message. A failed download of the release index
 * leaves its message, as kavel_list_remote_json does, also when the call
 * then succeeds. The text stays valid until the next call of this function
 * or kavel_cleanup.
 * Errors: "not a version request: %s"
 *   "no release matches %s"
 *   "no installed version matches %s"
 *   "Unknown place to resolve in: %ld"
 *   "KAVEL_PYTHON_MIRROR is not a usable origin: %s"
 *   "curl_easy_init failed"
 *   "fopen failed for %s"
 *   "curl failed: %s"
 *   "HTTP response code: %ld"
 */
KAVEL_API const char *kavel_resolve_request(const char *request, int where) KAVEL_NOEXCEPT;

/*
 * 1 when version satisfies request, 0 when it does not (version NULL
 * satisfies nothing), -1 when request is not a request (NULL, "", or none
 * of the forms), with KAVEL_ERROR_INVALID_ARGUMENT. For a filter, and for
 * "3.12.8 is installed and satisfies 3.12". Needs no initialisation,
 * rewrites nothing, and leaves a message only on -1.
 * Errors: "not a version request: %s"
 */
KAVEL_API int kavel_request_matches(const char *request, const char *version) KAVEL_NOEXCEPT;

/*
 * What a request is, as compact JSON, members in this order:
 *   {"kind":"version","text":"3.12","exact":false}
 * "kind": "version", "latest" or "specifier" (the caret and tilde forms
 * are specifiers). "text": the request as the library reads it: "latest";
 * a version form without blanks, prefix or wildcard ("3.12" for
 * " py3.12.x"), which is the name an install uses when it names a release
 * in full; a specifier's clauses joined by "," without blanks
 * (">=3.10,<3.13" for ">= 3.10, < 3.13"). "exact": true for a version form
 * of three numbers ("3.12.6"), a release named in full; false otherwise.
 * "null" when request is not a request (NULL, "", or none of the forms),
 * with KAVEL_ERROR_INVALID_ARGUMENT. Needs no initialisation; never NULL;
 * the text stays valid until the next call of this function.
 * Errors: "not a version request: %s"
 */
KAVEL_API const char *kavel_describe_request_json(const char *request) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Installing with options
 * ---------------------------------------------------------------------- */

/*
 * Phases of a progress report, in the order they come. An install reports
 * nothing after its last unpack report: enabling site imports and putting
 * the tree in place follow without reports.
 * - DOWNLOAD, only when the archive is downloaded: a report each time
 *   libcurl reports on the transfer (often while bytes arrive, about once a
 *   second while none do); done is the bytes of the body received, total
 *   its length as the server declared it (0 until the headers are in, and
 *   when it declared none), speed the average MiB/s since the transfer
 *   began.
 * - VERIFY: for a download, one report (done and total 0) once the whole
 *   body is in, as its Sigstore bundle is fetched and verified (and, without
 *   one, its published SHA-256 looked up); for a kept archive checked
 *   against its ".sigstore" bundle or ".sha256" record, or with a digest
 *   required against the published one (after one report with done and
 *   total 0 for the lookup), reports as it is hashed: done the bytes
 *   hashed, total the archive's size, one before the first read and one
 *   after each MiB.
 * - UNPACK: one report per archive entry handled (skipped entries give
 *   none): done is its position in the archive, from 1, total the number
 *   of entries.
 */
#define KAVEL_PHASE_DOWNLOAD 1 /* bytes of the archive received */
#define KAVEL_PHASE_VERIFY 2   /* the digest being checked */
#define KAVEL_PHASE_UNPACK 3   /* archive entries written */

typedef struct kavel_progress {
    int phase;                /* KAVEL_PHASE_* */
    unsigned long long done;  /* as the phase counts: bytes or entries */
    unsigned long long total; /* the same, in all; 0 when not known */
    double percent;           /* done of total, 0 to 100; 0 when total is 0 */
    double speed;             /* download: average MiB/s; otherwise 0 */
} kavel_progress;

/*
 * Called synchronously on the caller's thread from inside
 * kavel_install_with; report is valid only during the call. Returns 0 to
 * go on, any other value to cancel the install, as kavel_cancel does; once
 * a cancel is asked for, no further report comes. May call what a
 * ProgressCallback may call, and from its first KAVEL_PHASE_UNPACK report
 * on also kavel_archive_verification, which then tells what this install
 * established about its archive (so a host can say it before the unpacking).
 */
typedef int (*kavel_progress_fn)(void *user_data, const kavel_progress *report);

typedef struct kavel_install_options {
    /* sizeof(kavel_install_options) as the host was built. Only members
       that lie wholly within it are read; the others take their defaults,
       so members can be added. 0 reads none. */
    unsigned long size;
    kavel_progress_fn progress; /* NULL: no reports (default) */
    void *user_data;            /* passed to progress unchanged */
    int reinstall;              /* non-zero: install an installed version again (default 0) */
    /* 1 (or more) refuses an archive that no published SHA-256 vouches for,
       0 allows it, -1 (or less; the default) follows KAVEL_REQUIRE_DIGEST. */
    int require_digest;
} kavel_install_options;

/*
 * kavel_install with options; options NULL means no reports, no reinstall
 * and KAVEL_REQUIRE_DIGEST as set (kavel_install is this call without
 * options, its callback given the download and unpack reports as percent
 * and speed). version is a version name, as for kavel_install (resolve a
 * request with kavel_resolve_request first). Rewrites the texts of
 * kavel_archive_verification.
 *
 * Cancel (the progress function returns non-zero, or kavel_cancel) at any
 * moment before the tree is put in place leaves what was there before: no
 * partial download, no staged tree, the version directory as it was (absent
 * for a version that was not installed); the call then fails with
 * "Installation of %s cancelled" (KAVEL_ERROR_CANCELLED). An archive whose
 * download was complete and checked is kept for the next install. A cancel
 * that comes once the tree is in place changes nothing: the call succeeds.
 *
 * A reinstall of an installed version uses the kept archive (checked as
 * kavel_install checks it) or downloads it, unpacks it into staging, enables
 * site imports there, and exchanges the new tree with the installed one in
 * one step (renameat2 with RENAME_EXCHANGE), then removes the old tree: at
 * no moment is the version missing, "current" never dangles, and a process
 * killed at any point leaves the old tree or the new one, whole (an old
 * tree left staged is removed by the next install). Where the file system
 * cannot exchange two directories (EINVAL, ENOSYS), the old tree is renamed
 * into staging and the new one into place right after, so only the moment
 * between the two renames lacks the version. A version directory that is a
 * symbolic link is replaced by the new tree; the tree it named is left
 * alone. Where the versions directory is on another file system than the
 * storage root, nothing can be staged: the old tree is removed first and
 * the archive unpacked in place. A reinstall of a version that is not
 * installed is a plain install.
 * Errors: as kavel_install.
 */
KAVEL_API int kavel_install_with(const char *version,
                                 const kavel_install_options *options) KAVEL_NOEXCEPT;

/*
 * Asks the running kavel_install, kavel_install_with,
 * kavel_list_remote_json or kavel_refresh_remote_json to stop at its next
 * check: while a transfer runs (at least once a second, even while no byte
 * arrives), between two unpacked entries and while a kept archive is
 * hashed, and just before the tree is put in place. An install then fails
 * with "Installation of %s cancelled". A release list whose download it
 * stopped answers as after a failed download (from the cache or the
 * built-in table), with "curl failed: %s" left in the last error (category
 * KAVEL_ERROR_CANCELLED), and leaves the release cache as it was.
 * Async-signal-safe and callable from any
 * thread, a signal handler or a progress function included. Each of those
 * operations forgets, as it starts, a cancel asked for before: a call made
 * while nothing runs cancels nothing later.
 */
KAVEL_API void kavel_cancel(void) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Housekeeping
 * ---------------------------------------------------------------------- */

/* Flags of kavel_clean_json. */
#define KAVEL_CLEAN_ALL_ARCHIVES 1 /* every kept archive, not only those of versions gone */

/*
 * Removes what the library leaves behind in the storage tree and reports
 * it. It looks at:
 * - "downloads": kept archives ("python-<v>-embed-amd64.zip") of versions
 *   that are not installed (with KAVEL_CLEAN_ALL_ARCHIVES, every kept
 *   archive); then the ".sigstore" bundles and ".sha256" records whose
 *   archive is gone; then every other regular file, such as an unfinished
 *   download ("<archive>.part-<pid>-<n>");
 * - "staging": staged trees ("<version>.part-<pid>-<n>") and files of that
 *   shape;
 * - the root: the release index download ("versions_cache.tmp") and the
 *   unfinished files of the release caches ("versions_cache.json.part-...",
 *   "versions_cache-<hex>.json.part-...", "versions_cache.tmp.part-...").
 * Links, directories in "downloads" and every other name are left alone.
 *
 * Nothing another process uses is removed: a kavel process holds a lock
 * (flock) on what it is writing or staging and on the archive, bundle and
 * record it installs from, and an entry is removed only once an exclusive
 * lock on it is had without waiting. An entry whose lock is refused is
 * skipped, not reported. So a staged tree or unfinished file is abandoned
 * exactly when no lock is held on it, whatever process id its name holds
 * (processes of another PID namespace, a container sharing the root, have
 * ids of their own). A file that no lock holds is still left alone while it
 * has changed in the last 60 seconds, apart from archives, bundles and
 * records: an older kavel, which takes no lock, may be writing it.
 *
 * The report, compact JSON with its members in this order:
 *   {"removed":[{"path":"/root/downloads/python-3.11.9-embed-amd64.zip",
 *                "bytes":11245066}],
 *    "failed":[{"path":"/root/staging/3.12.6.part-41-0",
 *               "reason":"Permission denied"}],
 *    "bytes_freed":11245066}
 * "removed": each entry removed, its path (composed from the storage root
 * in use) and its size in bytes (for a tree, the sizes of its files
 * together), in this order, each group by name: archives, bundles and
 * records (one group), other downloads, staged entries, the release caches'
 * unfinished files, the release index download; "failed": each entry that was to be removed,
 * or a directory above that exists but could not be read, with the
 * system's reason (strerror); "bytes_freed": the sum of the "bytes".
 * Nothing to do gives {"removed":[],"failed":[],"bytes_freed":0}. Entries
 * in "failed" leave no message. flags: 0 or KAVEL_CLEAN_ALL_ARCHIVES; other
 * bits are ignored. Never NULL; the text stays valid until the next call of
 * this function or kavel_cleanup. Returns "null", having removed nothing,
 * when "downloads" cannot be read (KAVEL_ERROR_FILE_SYSTEM, the cause the
 * system's reason).
 * Errors: "Cannot read %s: %s"
 */
KAVEL_API const char *kavel_clean_json(int flags) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Projects
 * ---------------------------------------------------------------------- */

/*
 * The project dir belongs to, as compact JSON:
 *   {"dir":"/abs/project","file":"/abs/project/pyproject.toml",
 *    "kind":"pyproject.toml","request":">=3.10,<3.13","detected":"3.10",
 *    "unreadable":null}
 * dir (NULL or "" means the current directory) is made absolute, with "."
 * and ".." resolved in the text (links are not followed); then it and its
 * parents up to "/" are searched for the first directory in which
 * ".python-version", "pyproject.toml" or "Pipfile" is there, whether or not
 * it can be read. Members:
 * - "dir": that directory.
 * - "detected": what kavel_detect_version_from_dir returns for "dir"
 *   ("" when no file answers).
 * - "file" (its path) and "kind" (its name, one of the three): the file
 *   whose reading gave "detected", the first in the order above that
 *   answers; or the file "unreadable" names. null when neither.
 * - "request": what the deciding file asks for, null when "file" is null or
 *   unreadable. ".python-version": the same text as "detected" ("" when its
 *   first version line is only "v"). "pyproject.toml": the deciding line's
 *   quoted value kept whole, without its quotes and outer blanks
 *   (">=3.10,<3.13" where "detected" is "3.10", "^3.11" for Poetry's
 *   python = "^3.11"), whichever key decided; the digits read when the
 *   value is not quoted. "Pipfile": the python_version or
 *   python_full_version value as read ("*" stays "*").
 * - "unreadable": null, or the system's reason ("Permission denied",
 *   "Is a directory", "Not a regular file" for a FIFO or a device) when a
 *   project file of "dir" is there but cannot be read and was passed over
 *   before any file answered: "file" and "kind" name it, and "detected" is
 *   what the files after it gave, if any. Only the first such file is named.
 * A text that is not valid UTF-8 (a path, or a version cut at its bound
 * inside a character) has each stray byte written "\uDCxx", as in
 * kavel_list_installed_json.
 * Returns "null" when no directory up to "/" holds a project file, and ""
 * on failure: when the absolute path of dir is longer than 1000 bytes
 * (KAVEL_ERROR_INVALID_ARGUMENT; the message names that path). Needs no
 * initialisation and leaves the last error as it was unless it fails. Never
 * NULL; the text stays valid until the next call of this function.
 * Errors: "Project directory path is too long: %s"
 */
KAVEL_API const char *kavel_find_project_json(const char *dir) KAVEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KAVEL_H */
