// What kavel install says of a signed archive: the signer and the digest,
// as the check finds them, before the unpacking.
#include <gtest/gtest.h>

#include <string>

#include "cli/support/cli_fixture.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/test_sigstore.h"

namespace kavel::test {
namespace {

// Serves an archive together with a Sigstore bundle made for those same bytes, installs it, and
// checks the signer line on standard error. A trust root written to a file and named in the
// environment lets the command accept the test's own signing setup. The second run works on the
// version and archive that the first one left, so the two must stay in this order.
constexpr const char *k_archive_url = "/ftp/python/3.12.6/python-3.12.6-embed-amd64.zip";

using cli_install_signature = cli_mirror_fixture;

TEST_F(cli_install_signature, a_signed_archive_names_its_signer_before_the_unpacking) {
    const test_sigstore sigstore;
    const std::string archive = archive_bytes();
    write_file(path("trust_root.json"), sigstore.trust_root_json());
    server.serve(k_archive_url, archive);
    server.serve(std::string(k_archive_url) + ".sigstore", sigstore.bundle_for(archive));
    cli_env run_env = mirror_env();
    run_env.vars["KAVEL_SIGSTORE_TRUST_ROOT"] = path("trust_root.json");

    cli_result result = kavel({"install", "3.12.6"}, run_env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string digest;
    // Each byte gives two digits, high half first: 0xa7 becomes "a7" through k_hex[10] and
    // k_hex[7]. As an unsigned char, c can't give a negative index.
    for (unsigned char c : sha256_bytes(archive)) {
        constexpr char k_hex[] = "0123456789abcdef";
        digest += k_hex[c >> 4];
        digest += k_hex[c & 15];
    }
    EXPECT_EQ(result.err,
              "Downloading 3.12.6\nSigned by thomas@python.org (https://accounts.google.com), "
              "SHA-256 " +
                  digest.substr(0, 12) + "\nUnpacking 3.12.6 into " + version_dir("3.12.6") +
                  "\nMake it the active version with: " + kavel_line("use 3.12.6") + "\n");
    // All of the digest with --verbose, also for the kept archive verified again.
    cli_result again = kavel({"install", "--reinstall", "-v", "3.12.6"}, run_env);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    // The newline on both sides makes this match only a line that ends with the full digest.
    EXPECT_NE(again.err.find("\nSigned by thomas@python.org (https://accounts.google.com), "
                             "SHA-256 " +
                             digest + "\n"),
              std::string::npos)
        << again.err;
}

}  // namespace
}  // namespace kavel::test
