// kavel_install verifies the Sigstore bundle beside each archive it
// downloads, against a local mirror that serves archives and bundles made
// by a Sigstore instance of the tests' own (named through
// KAVEL_SIGSTORE_TRUST_ROOT): a valid bundle makes the archive signed with no
// digest lookup, a present bundle that fails refuses the archive whatever
// the mirror's API says, and no bundle leaves the digest lookup as it was.
#include "install/archive_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "install/archive_digest.h"
#include "install/sigstore_trust_root.h"
#include "kavel.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/storage_fixture.h"
#include "support/test_sigstore.h"
#include "support/zip_builder.h"

namespace {

using kavel::test::entries_of;
using kavel::test::exists;
using kavel::test::read_file;
using kavel::test::scoped_env;
using kavel::test::write_file;

constexpr const char *k_archive_url_path = "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip";
// Spelled out in full instead of being derived from the archive's path, so the tests pin the exact
// address that is asked for.
constexpr const char *k_bundle_url_path =
    "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip.sigstore";
constexpr const char *k_archive_name = "python-3.12.6-embed-amd64.zip";
constexpr const char *k_release_path = "/api/v2/downloads/release/";
constexpr const char *k_files_path = "/api/v2/downloads/release_file/";
// The identity and, in brackets, its issuer, as they appear in the outcome's detail ahead of the
// archive's digest.
constexpr const char *k_signer = "thomas@python.org (https://accounts.google.com)";

std::string sha256_hex_of(const std::string &bytes) {
    kavel::sha256_stream hash;
    hash.update(bytes.data(), bytes.size());
    return kavel::sha256_hex(hash.finish());
}

// Archives that differ only in the launcher's text, and so have different digests. The bytes are
// read before the temporary folder goes at the end of the function.
std::string zip_of(const std::string &launcher) {
    const kavel::test::temp_dir dir;
    kavel::test::zip_builder()
        .file("python.exe", launcher)
        .file("python312._pth", "python312.zip\n.\n#import site\n")
        .write(dir / "archive.zip");
    return read_file(dir / "archive.zip");
}

// Each test starts with the archive on the mirror, the tests' own Sigstore instance as trust root
// and no requirement in force. Neither a bundle nor a digest is served until the test adds it.
class archive_signature : public kavel::test::storage_fixture {
   protected:
    void SetUp() override {
        storage_fixture::SetUp();
        // The environment already names this file, as the members are built before SetUp runs. It
        // has to exist before the first install that gets a bundle.
        write_file(trust_root_dir / "root.json", sigstore.trust_root_json());
        server.serve(k_archive_url_path, archive);
        server.use_as_python_mirror(environment);
    }

    std::string archive_path() const { return downloads_dir() + "/" + k_archive_name; }
    std::string bundle_path() const { return archive_path() + ".sigstore"; }
    // Publishes whatever digest it is given, so that a test can also play a mirror whose API
    // vouches for a forged archive.
    void publish_digest(const std::string &hex) {
        server.serve(k_release_path,
                     R"([{"resource_uri":"https://www.python.org/api/v2/downloads/release/7/"}])");
        server.serve(
            k_files_path,
            R"([{"url":"https://x/python-3.12.6-embed-amd64.zip","sha256_sum":")" + hex + R"("}])");
    }
    std::vector<std::string> request_paths() const {
        std::vector<std::string> paths;
        for (const auto &request : server.requests()) paths.push_back(request.path);
        return paths;
    }
    static int outcome(std::string &detail) {
        const char *text = nullptr;
        const int result = kavel_archive_verification(&text);
        detail = text;
        return result;
    }
    // A signed archive's detail is the signer, a space and the digest, where one verified by
    // digest alone has just the digest.
    void expect_signed() const {
        std::string detail;
        EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_SIGNED);
        EXPECT_EQ(detail, std::string(k_signer) + " " + sha256_hex_of(archive));
    }
    // Nothing of the archive was kept, and nothing installed.
    void expect_nothing_kept() const {
        // Checks the whole folder and not just the archive's name, so a bundle or partial file
        // left behind fails too.
        EXPECT_TRUE(entries_of(downloads_dir()).empty());
        EXPECT_FALSE(exists(version_dir("3.12.6")));
        std::string detail;
        EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_NOT_DOWNLOADED);
    }

    const scoped_env mirror{"KAVEL_PYTHON_MIRROR", std::nullopt};  // put back after the server goes
    kavel::test::test_sigstore sigstore;
    kavel::test::temp_dir trust_root_dir;
    // Members are built in the order they are declared, so the folder has to stand above this
    // line, which takes a path from it.
    const scoped_env trust_root{kavel::k_trust_root_variable, trust_root_dir / "root.json"};
    // This and the next line clear requirements inherited from the shell, which would change what
    // an install without a bundle does.
    const scoped_env no_required_signature{kavel::k_require_signature_variable, std::nullopt};
    const scoped_env no_required_digest{kavel::k_require_digest_variable, std::nullopt};
    const std::string archive = zip_of("MZ launcher");
    kavel::test::http_server server;
};

// The digest is published as well and would match. That the API is never asked shows that a valid
// bundle is enough by itself, and the bundle is then kept instead of a digest record.
TEST_F(archive_signature, a_good_bundle_installs_signed_and_asks_the_api_nothing) {
    const std::string bundle = sigstore.bundle_for(archive);
    server.serve(k_bundle_url_path, bundle);
    publish_digest(sha256_hex_of(archive));

    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_TRUE(exists(version_dir("3.12.6") + "/python.exe"));
    expect_signed();
    EXPECT_EQ(request_paths(), (std::vector<std::string>{k_archive_url_path, k_bundle_url_path}));
    EXPECT_EQ(
        entries_of(downloads_dir()),
        (std::vector<std::string>{k_archive_name, std::string(k_archive_name) + ".sigstore"}));
    // Kept byte for byte, since a later install verifies this copy again.
    EXPECT_EQ(read_file(bundle_path()), bundle);
}

TEST_F(archive_signature, a_file_only_mirror_installs_signed) {
    // A copy of python.org's /ftp/python/ tree below a path, and no API.
    kavel::test::http_server files;
    files.serve(std::string("/pub/python.org") + k_archive_url_path, archive);
    files.serve(std::string("/pub/python.org") + k_bundle_url_path, sigstore.bundle_for(archive));
    // This hides the fixture's member of the same name and points the variable at the second
    // server. It is declared after that server, so the variable is put back before the server
    // goes. The address ends in a slash and the paths served begin with one, so joining them must
    // not double it.
    const scoped_env mirror("KAVEL_PYTHON_MIRROR", files.url("/pub/python.org/"));

    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    expect_signed();
    // Two requests, the archive and its bundle: a mirror with no API is enough for a signed
    // install.
    EXPECT_EQ(files.requests().size(), 2u);
}

// The mirror's API and the archive agree with each other, so the digest check alone would let this
// through. The bundle was made for the genuine archive and does not fit, which must end the
// install without falling back to the digest.
TEST_F(archive_signature, a_forged_archive_with_a_matching_forged_digest_is_refused) {
    const std::string forged = zip_of("MZ forged launcher");
    server.serve(k_archive_url_path, forged);
    publish_digest(sha256_hex_of(forged));
    server.serve(k_bundle_url_path, sigstore.bundle_for(archive));

    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("Sigstore verification failed for %s: %s", archive_path().c_str(),
                      "message digest");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_SIGNATURE);
    expect_nothing_kept();
    EXPECT_EQ(request_paths(), (std::vector<std::string>{k_archive_url_path, k_bundle_url_path}));
}

// One way to spoil a bundle. The maker is a plain function pointer, so the lambdas in the table
// cannot capture and get the instance and archive as arguments. The step is the text expected at
// the end of the error.
struct refused_case {
    const char *name;
    std::string (*bundle)(const kavel::test::test_sigstore &sigstore, const std::string &archive);
    const char *step;
};

// Each row spoils one thing, so the step named in the error shows which check refused it.
const refused_case k_refused[] = {
    {"another identity",
     [](const kavel::test::test_sigstore &s, const std::string &a) {
         kavel::test::bundle_options options;
         options.email = "mallory@example.org";
         return s.bundle_for(a, options);
     },
     "identity"},
    {"a certificate authority not in the trust root",
     [](const kavel::test::test_sigstore &, const std::string &a) {
         // A fresh instance has an authority of its own, and the trust root written in SetUp
         // describes the fixture's instance instead.
         return kavel::test::test_sigstore().bundle_for(a);
     },
     "certificate chain"},
    {"logged after the certificate's ten minutes",
     [](const kavel::test::test_sigstore &s, const std::string &a) {
         kavel::test::bundle_options options;
         // The entry is logged 3600 seconds after the certificate becomes valid. With a life of
         // ten minutes, that is 50 minutes too late.
         options.integrated_time = options.not_before + 3600;
         return s.bundle_for(a, options);
     },
     "certificate validity"},
    {"a bundle without its log entry",
     [](const kavel::test::test_sigstore &, const std::string &) {
         // This media type is accepted, so the refusal comes from the content that should follow
         // it. The next row differs in its version and already stops at the media type.
         return std::string(
             R"({"mediaType":"application/vnd.dev.sigstore.bundle+json;version=0.1"})");
     },
     "bundle format"},
    {"a bundle of a later version",
     [](const kavel::test::test_sigstore &, const std::string &) {
         return std::string(R"({"mediaType":"application/vnd.dev.sigstore.bundle.v0.4+json"})");
     },
     "media type"},
};

TEST_F(archive_signature, a_bundle_that_fails_any_step_refuses_the_archive) {
    publish_digest(sha256_hex_of(archive));  // never asked: no downgrade to the digest
    for (const auto &c : k_refused) {
        SCOPED_TRACE(c.name);
        // A refused download leaves nothing behind, so each row fetches the archive and its new
        // bundle afresh.
        server.serve(k_bundle_url_path, c.bundle(sigstore, archive));
        EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
        EXPECT_LAST_ERROR("Sigstore verification failed for %s: %s", archive_path().c_str(),
                          c.step);
        expect_nothing_kept();
    }
    for (const auto &request : server.requests()) EXPECT_NE(request.path, k_release_path);
}

// The bundle is asked for first and answered with 404. Only then do the two lookups follow, and a
// digest record is kept where a bundle would otherwise be.
TEST_F(archive_signature, without_a_bundle_the_published_digest_decides_as_before) {
    publish_digest(sha256_hex_of(archive));
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    std::string detail;
    EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_VERIFIED);
    EXPECT_EQ(detail, sha256_hex_of(archive));
    EXPECT_EQ(request_paths(), (std::vector<std::string>{k_archive_url_path, k_bundle_url_path,
                                                         k_release_path, k_files_path}));
    EXPECT_EQ(entries_of(downloads_dir()),
              (std::vector<std::string>{k_archive_name, std::string(k_archive_name) + ".sha256"}));
}

TEST_F(archive_signature, a_page_in_the_bundles_place_counts_as_no_bundle) {
    // As a site that answers every address with a page of its own does.
    server.serve(k_bundle_url_path, "<html>Not here</html>");
    publish_digest(sha256_hex_of(archive));
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    std::string detail;
    EXPECT_EQ(outcome(detail), KAVEL_ARCHIVE_VERIFIED);
    EXPECT_FALSE(exists(bundle_path()));
    ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
    std::remove(archive_path().c_str());

    // The same page under the requirement is a refusal, with a reason that sets it apart from a
    // bundle address answering 404.
    const scoped_env required(kavel::k_require_signature_variable, "1");
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("No Sigstore bundle for %s: %s", archive_path().c_str(),
                      "the answer to the bundle's address is not a Sigstore bundle");
}

// The digest is published and would match, but it cannot stand in for a required signature.
TEST_F(archive_signature, a_required_signature_refuses_an_archive_without_a_bundle) {
    const scoped_env required(kavel::k_require_signature_variable, "1");
    publish_digest(sha256_hex_of(archive));
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("No Sigstore bundle for %s: %s", archive_path().c_str(),
                      "bundle download failed: HTTP response code: 404");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_SIGNATURE);
    expect_nothing_kept();

    // A series without a known signer has no bundle to ask for.
    server.serve("/ftp/python/3.6.15/python-3.6.15-embed-amd64.zip", archive);
    const std::size_t before = server.requests().size();
    EXPECT_EQ(kavel_install("3.6.15", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("No Sigstore bundle for %s: %s",
                      kavel::test::archive_path(root(), "3.6.15").c_str(),
                      "no signer is known for Python 3.6.15");
    // The one request is the archive's. With no signer known for the series there is nothing to
    // check a bundle against, so none is asked for.
    EXPECT_EQ(server.requests().size(), before + 1);

    // With the bundle there, the same call installs signed.
    server.serve(k_bundle_url_path, sigstore.bundle_for(archive));
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    expect_signed();
}

// A kept bundle is verified again at each reuse instead of being taken on trust. That needs no
// request, and the outcome is "signed" again, while reuse by digest record reports "not
// downloaded".
TEST_F(archive_signature, a_kept_archive_is_reused_after_its_kept_bundle_verifies_again) {
    server.serve(k_bundle_url_path, sigstore.bundle_for(archive));
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
    const std::string good_bundle = read_file(bundle_path());

    const std::size_t first = server.requests().size();
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(server.requests().size(), first);  // offline
    expect_signed();
    ASSERT_EQ(kavel_uninstall("3.12.6"), 0);

    // Altered: both files go, and the archive and bundle come again, once.
    const std::pair<const char *, const char *> k_damage[] = {
        {"archive altered", "PK not the archive"},
        {"bundle altered", nullptr},
    };
    // A null second value means that the archive stays sound and the bundle is replaced by "{}".
    // Otherwise the archive is altered and the bundle is the good one.
    for (const auto &[name, altered_archive] : k_damage) {
        SCOPED_TRACE(name);
        write_file(archive_path(), altered_archive ? altered_archive : archive);
        write_file(bundle_path(), altered_archive ? good_bundle : "{}");
        const std::size_t before = server.requests().size();
        ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
        // Two more requests, archive and bundle: damage to either file fetches both again, and the
        // API is still not asked.
        EXPECT_EQ(server.requests().size(), before + 2);
        EXPECT_EQ(read_file(archive_path()), archive);
        EXPECT_EQ(read_file(bundle_path()), good_bundle);
        expect_signed();
        ASSERT_EQ(kavel_uninstall("3.12.6"), 0);
    }
}

// A bundle is not fetched for an archive that is already there: the pair is downloaded together,
// although the kept bytes were right. A required digest differs in this, as it is looked up for
// the kept archive first.
TEST_F(archive_signature, a_required_signature_downloads_a_kept_archive_without_its_bundle_again) {
    write_file(archive_path(), archive);
    server.serve(k_bundle_url_path, sigstore.bundle_for(archive));
    const scoped_env required(kavel::k_require_signature_variable, "1");
    ASSERT_EQ(kavel_install("3.12.6", nullptr, nullptr), 0) << kavel_last_error();
    EXPECT_EQ(request_paths(), (std::vector<std::string>{k_archive_url_path, k_bundle_url_path}));
    expect_signed();
}

TEST_F(archive_signature, the_built_in_trust_root_does_not_trust_the_tests_instance) {
    // Unsetting the variable brings the built-in trust root back for this test. The bundle is
    // sound in itself, so the refusal comes from the authority alone.
    const scoped_env builtin(kavel::k_trust_root_variable, std::nullopt);
    server.serve(k_bundle_url_path, sigstore.bundle_for(archive));
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("Sigstore verification failed for %s: %s", archive_path().c_str(),
                      "certificate chain");
    expect_nothing_kept();
}

// A trust root that was named but cannot be read must not give way to the built-in one or to the
// digest lookup. The category is configuration, not signature, since the fault lies in the setting
// and not in the archive.
TEST_F(archive_signature, an_unusable_trust_root_refuses_the_archive) {
    const std::string path = trust_root_dir / "missing.json";
    const scoped_env missing(kavel::k_trust_root_variable, path);
    server.serve(k_bundle_url_path, sigstore.bundle_for(archive));
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    EXPECT_LAST_ERROR("KAVEL_SIGSTORE_TRUST_ROOT is not a usable trust root: %s", path.c_str());
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CONFIGURATION);
    expect_nothing_kept();
}

TEST_F(archive_signature, a_cancel_while_the_bundle_is_fetched_keeps_nothing) {
    // The host cancels, from another thread, while the bundle is on its way.
    const std::string bundle = sigstore.bundle_for(archive);
    // The handler runs on the server's thread while kavel_install waits for the answer. It still
    // sends a good bundle, so nothing but the cancel can make the install fail. The bundle is
    // captured by reference and has to outlive that call.
    server.on(k_bundle_url_path, [&bundle](const httplib::Request &, httplib::Response &res) {
        kavel_cancel();
        res.set_content(bundle, "application/json");
    });
    EXPECT_EQ(kavel_install("3.12.6", nullptr, nullptr), -1);
    // The error has to name the cancel, and not a bundle that could not be fetched, so that a host
    // can tell its own request from a fault.
    EXPECT_LAST_ERROR("Installation of %s cancelled", "3.12.6");
    EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CANCELLED);
    expect_nothing_kept();
}

}  // namespace
