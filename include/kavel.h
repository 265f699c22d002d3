/*
 * kavel: manages several Python interpreter versions for one user.
 *
 * The library keeps its state in process-wide variables and is called from
 * one thread at a time. Every text it returns is owned by the library: the
 * host never frees it and never writes into it. How long each text stays
 * valid is stated beside its function.
 *
 * Operations that return int give 0 on success and -1 on failure; after a
 * failure kavel_last_error() holds the reason. Operations that return
 * const char * never return NULL.
 *
 * Storage tree, beneath the storage root (default "$HOME/.quendrel-kavel"):
 *   versions/<version>/                     one directory per installed version
 *   downloads/python-<v>-embed-amd64.zip    archives, kept for reinstalls
 *   current                                 symbolic link to the active version
 *   versions_cache.json                     release list, fresh for one day
 *
 * Environment:
 * - KAVEL_PYTHON_MIRROR, when set to an origin such as
 *   "https://mirror.example.org" or "http://127.0.0.1:8080" (scheme http or
 *   https, host, optional port, optionally a path prefix such as "/python"),
 *   replaces "https://" and the Python web site's host in the release index
 *   URL, the archive URLs, the digest lookups and each release record's
 *   "download_url". Unset or empty, nothing changes. Any other value
 *   (another scheme, a user name, a query, blanks) fails every download at
 *   once, before any request, with
 *   "KAVEL_PYTHON_MIRROR is not a usable origin: %s" (the value).
 * - KAVEL_HTTP_TIMEOUT: seconds (a positive integer; default 30, at most
 *   86400) that a connection may take to open, and that a transfer may go
 *   without receiving a byte, before it fails with "curl failed: %s"
 *   carrying libcurl's text, Timeout was reached. A slow transfer that
 *   still moves is never cut.
 * - KAVEL_REQUIRE_DIGEST: "1" refuses an archive for which no SHA-256 is
 *   published (see kavel_install).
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
 * during the download with the percent of bytes received and the average
 * speed in MiB/s, then once per unpacked archive entry with speed 0.
 * user_data is the pointer passed to kavel_install, unchanged (NULL allowed).
 * The callback cannot cancel the work.
 */
typedef void (*ProgressCallback)(void *user_data, double percent, double speed);

/* ------------------------------------------------------------------------
 * Library state and errors
 * ---------------------------------------------------------------------- */

/*
 * Chooses the storage root and creates it with its "versions" and
 * "downloads" directories. NULL or "" selects "$HOME/.quendrel-kavel" (the
 * password entry's home when HOME is unset, else "/tmp"). The root is used as
 * passed and cut to 511 bytes. Empties the last error. Always returns 0.
 * Other operations call it with NULL themselves when the library is not
 * initialised.
 */
KAVEL_API int kavel_init(const char *storage_dir) KAVEL_NOEXCEPT;

/*
 * Frees the JSON texts, empties the result buffers and the last error, and
 * returns the library to the uninitialised state. The root passed to
 * kavel_init does not outlive it. Safe to call at any time.
 */
KAVEL_API void kavel_cleanup(void) KAVEL_NOEXCEPT;

/*
 * The message of the most recent failure, or "" when none is recorded.
 * The address is the same for the library's lifetime; the text is rewritten
 * by the next failure, by kavel_init and by kavel_cleanup.
 */
KAVEL_API const char *kavel_last_error(void) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Version strings
 * ---------------------------------------------------------------------- */

/*
 * Compares two version texts ("3.12", "v3.12.0", "3.13.0-rc1"): negative,
 * zero or positive as a is older than, the same as, or newer than b. Only
 * the sign is meaningful. NULL is older than any version. Needs no
 * initialisation.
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
 * release index (cached afterwards), else from a built-in table of 22
 * releases. Each origin (the official site, or each KAVEL_PYTHON_MIRROR)
 * has a release cache of its own. With an unusable KAVEL_PYTHON_MIRROR
 * nothing is fetched, read or cached, the result is "[]" and the last error
 * says "KAVEL_PYTHON_MIRROR is not a usable origin: %s". Never NULL ("[]"
 * at worst). The text stays valid until the next call of this function or
 * kavel_cleanup.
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
 * The name of the active version (the last component of the "current"
 * link), or "" when none is active. Always the same buffer: its text is
 * rewritten by this function, kavel_list_installed_json, kavel_use,
 * kavel_uninstall, kavel_create_venv and kavel_cleanup.
 */
KAVEL_API const char *kavel_get_current_version(void) KAVEL_NOEXCEPT;

/*
 * The installed versions, newest first, as compact JSON:
 *   [{"version":"3.13.0","current":false,"path":"/root/versions/3.13.0"}]
 * Never NULL ("[]" when nothing is installed). The text stays valid until
 * the next call of this function (kavel_use makes such calls) or
 * kavel_cleanup.
 */
KAVEL_API const char *kavel_list_installed_json(void) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Installation
 * ---------------------------------------------------------------------- */

/*
 * Downloads (or reuses from "downloads") the embeddable x86-64 archive of
 * version, unpacks it into "versions/<version>" and enables site imports.
 * An installed version is left as it is. callback may be NULL.
 *
 * A downloaded archive is hashed as it arrives. After a complete response
 * the SHA-256 that the site publishes for it is looked up on the same
 * origin (GET /api/v2/downloads/release/?name=Python%20<version>&format=json,
 * then /api/v2/downloads/release_file/?release=<id>&format=json). On a
 * match the archive is kept with <archive>.sha256 beside it, in
 * sha256sum's format. On a mismatch nothing is kept and the call fails with
 * "SHA-256 mismatch for %s: expected %s, got %s" (archive path, published
 * and received digests). When no digest can be had the archive is kept
 * unverified, unless KAVEL_REQUIRE_DIGEST is "1": then nothing is kept and
 * the call fails with "No published SHA-256 for %s: %s" (archive path,
 * reason). A kept archive with a ".sha256" beside it is checked against it
 * first; on a mismatch both are removed and the archive is downloaded again.
 * A kept archive without one is used as it is, with no request.
 */
KAVEL_API int kavel_install(const char *version, ProgressCallback callback,
                            void *user_data) KAVEL_NOEXCEPT;

/* Results of kavel_archive_verification. */
#define KAVEL_ARCHIVE_NOT_DOWNLOADED 0
#define KAVEL_ARCHIVE_VERIFIED 1
#define KAVEL_ARCHIVE_NOT_VERIFIED 2

/*
 * What the last kavel_install established about the archive it downloaded:
 * KAVEL_ARCHIVE_VERIFIED, with *detail the 64 lowercase hexadecimal digits
 * of its SHA-256, which matched the published one; KAVEL_ARCHIVE_NOT_VERIFIED,
 * with *detail the reason no digest could be had; or
 * KAVEL_ARCHIVE_NOT_DOWNLOADED, with *detail "", when that call downloaded
 * nothing or failed before the archive was kept. detail may be NULL. The
 * text is the library's, valid until the next kavel_install or
 * kavel_cleanup. Sets no error.
 */
KAVEL_API int kavel_archive_verification(const char **detail) KAVEL_NOEXCEPT;

/*
 * Turns on "import site" in the "._pth" path file of an installed version
 * and creates its "Scripts" directory.
 */
KAVEL_API int kavel_enable_pip(const char *version) KAVEL_NOEXCEPT;

/*
 * Removes an installed version's directory; when it is the active version
 * the "current" link is removed first. The downloaded archive is kept.
 */
KAVEL_API int kavel_uninstall(const char *version) KAVEL_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Activation and projects
 * ---------------------------------------------------------------------- */

/*
 * Points "current" at an installed version, named exactly, by "latest", or
 * by a leading part such as "3.12" (the newest installed match). May call
 * kavel_list_installed_json, which ends the validity of its earlier text.
 */
KAVEL_API int kavel_use(const char *version) KAVEL_NOEXCEPT;

/* Has no effect on this platform; returns 0. */
KAVEL_API int kavel_ensure_user_path(void) KAVEL_NOEXCEPT;

/*
 * The version a project directory asks for, read from ".python-version",
 * "pyproject.toml" or "Pipfile" (in that order); dir NULL or "" means the
 * current directory. Returns "" when no file answers. Needs no
 * initialisation and never sets the last error. The text stays valid until
 * the next call of this function or kavel_cleanup.
 */
KAVEL_API const char *kavel_detect_version_from_dir(const char *dir) KAVEL_NOEXCEPT;

/*
 * Creates a virtual environment in target_dir for an installed version
 * (NULL or "" means the active one): the version's interpreter runs
 * "-m venv target_dir"; when it cannot, a minimal "bin" and "pyvenv.cfg"
 * are written instead.
 */
KAVEL_API int kavel_create_venv(const char *version, const char *target_dir) KAVEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KAVEL_H */
