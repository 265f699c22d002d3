// The built-in trust root is Sigstore's public one; KAVEL_SIGSTORE_TRUST_ROOT
// replaces it with a file, and a file that is no trust root fails loudly.
#include "install/sigstore_trust_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.h"
#include "kavel.h"
#include "support/file_tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_sigstore.h"

namespace {

using kavel::test::scoped_env;

// Throws when libcrypto cannot be had, so a test fails with that message instead of dereferencing
// null.
const kavel::crypto_api &crypto() {
    const kavel::crypto_api *api = kavel::crypto_api_get();
    if (!api) throw std::runtime_error("libcrypto is installed on this machine");
    return *api;
}

TEST(sigstore_trust_root, the_built_in_root_holds_sigstores_authorities_and_logs) {
    const auto root = kavel::parse_trust_root(crypto(), kavel::builtin_trust_root_json());
    ASSERT_TRUE(root);
    // An assertion rather than an expectation, since the lines below index both authorities. The
    // same goes for the logs.
    ASSERT_EQ(root->authorities.size(), 2u);
    EXPECT_EQ(root->authorities[0].chain.size(), 1u);
    EXPECT_EQ(root->authorities[0].valid_for.start, 1615087229);  // 2021-03-07T03:20:29Z
    // The fraction is dropped, not rounded up: 23:59:59.999 reads as the second 23:59:59.
    EXPECT_EQ(root->authorities[0].valid_for.end, 1672531199);    // 2022-12-31T23:59:59.999Z
    EXPECT_EQ(root->authorities[1].chain.size(), 2u);
    EXPECT_EQ(root->authorities[1].valid_for.start, 1649880375);  // 2022-04-13T20:06:15Z
    // An authority still in use has no end, which must stay distinct from an end of zero.
    EXPECT_FALSE(root->authorities[1].valid_for.end);

    ASSERT_EQ(root->logs.size(), 2u);
    EXPECT_EQ(root->logs[0].valid_for.start, 1610452407);  // 2021-01-12T11:53:27Z
    // A log's id is the SHA-256 of its key.
    const auto document = nlohmann::json::parse(kavel::builtin_trust_root_json());
    // The key is taken from the JSON itself and hashed here, so the parsed id is compared with a
    // value the parser had no part in.
    const auto key =
        kavel::base64_decode(document["tlogs"][0]["publicKey"]["rawBytes"].get<std::string>());
    EXPECT_EQ(root->logs[0].key_id, kavel::test::sha256_bytes(key.value()));
}

TEST(sigstore_trust_root, validity_includes_both_ends) {
    const kavel::validity_period open{100, std::nullopt};
    const kavel::validity_period closed{100, 200};
    EXPECT_FALSE(open.contains(99));
    EXPECT_TRUE(open.contains(100));
    // Far beyond what 32 bits of seconds can hold, so a period without an end must not be cut off
    // by a narrower type.
    EXPECT_TRUE(open.contains(1LL << 40));
    EXPECT_TRUE(closed.contains(200));
    EXPECT_FALSE(closed.contains(201));
}

TEST(sigstore_trust_root, times_are_read_as_rfc_3339_in_utc) {
    // The accepted rows cover leap years: 2000 has a 29 February, and 2100 has none, so 1 March
    // 2100 is day 59 after 1 January; counting a leap day would add 86400 seconds. Fractions are
    // accepted but need a digit after the dot. The zone must be written as Z, so even the
    // equivalent +00:00 is refused, as are days, months, hours and minutes out of range.
    const std::pair<const char *, std::optional<std::int64_t>> k_times[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29T00:00:00Z", 951782400},
        {"2100-03-01T12:34:56Z", 4107587696},
        {"2022-12-31T23:59:59.999Z", 1672531199},
        {"2022-12-31T23:59:59.Z", std::nullopt},
        {"2022-12-31T23:59:59", std::nullopt},
        {"2022-12-31T23:59:59+00:00", std::nullopt},
        {"2022-12-31 23:59:59Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2022-13-01T00:00:00Z", std::nullopt},
        {"2022-12-31T24:00:00Z", std::nullopt},
        {"2022-12-31T23:60:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, seconds] : k_times) {
        SCOPED_TRACE(text);
        // Compares optionals, so a refused text matches nullopt and not a time of 0, which the
        // first row expects as a real result.
        EXPECT_EQ(kavel::parse_utc_time(text), seconds);
    }
}

// damage edits the parsed built-in root in place. The table's lambdas capture nothing, which is
// what lets them convert to a plain function pointer.
struct damage_case {
    const char *name;
    void (*damage)(nlohmann::json &root);
};

// Each row breaks one thing and leaves the rest of the document intact. "AAAA" is valid base64 for
// three bytes, so those rows get past the decoding and must be refused for what the bytes are: no
// DER certificate, no DER key, and no 32-byte log id.
const damage_case k_damage[] = {
    {"another media type",
     [](nlohmann::json &r) {
         r["mediaType"] = "application/vnd.dev.sigstore.trustedroot+json;version=9";
     }},
    {"no logs", [](nlohmann::json &r) { r.erase("tlogs"); }},
    {"no certificate authorities", [](nlohmann::json &r) { r.erase("certificateAuthorities"); }},
    {"an authority without certificates",
     [](nlohmann::json &r) {
         r["certificateAuthorities"][0]["certChain"]["certificates"] = nlohmann::json::array();
     }},
    {"a certificate that is not DER",
     [](nlohmann::json &r) {
         r["certificateAuthorities"][0]["certChain"]["certificates"][0]["rawBytes"] = "AAAA";
     }},
    {"an authority without its time",
     [](nlohmann::json &r) { r["certificateAuthorities"][1].erase("validFor"); }},
    {"an end that is no time",
     [](nlohmann::json &r) { r["certificateAuthorities"][0]["validFor"]["end"] = "soon"; }},
    {"a key that is not DER",
     [](nlohmann::json &r) { r["tlogs"][0]["publicKey"]["rawBytes"] = "AAAA"; }},
    {"a log id that is not a SHA-256",
     [](nlohmann::json &r) { r["tlogs"][0]["logId"]["keyId"] = "AAAA"; }},
};

TEST(sigstore_trust_root, a_damaged_root_is_not_read) {
    for (const auto &c : k_damage) {
        SCOPED_TRACE(c.name);
        // Parsed anew for each row, so that damage from one row does not carry over and hide
        // whether the next is noticed.
        auto document = nlohmann::json::parse(kavel::builtin_trust_root_json());
        c.damage(document);
        EXPECT_FALSE(kavel::parse_trust_root(crypto(), document.dump()));
    }
    // Valid JSON with no members and text that is not JSON both have to come back as an empty
    // result, not as an exception.
    EXPECT_FALSE(kavel::parse_trust_root(crypto(), "{}"));
    EXPECT_FALSE(kavel::parse_trust_root(crypto(), "not json"));
}

TEST(sigstore_trust_root, the_variable_names_the_root_in_use) {
    const kavel::test::temp_dir dir;
    const kavel::test::test_sigstore sigstore;
    kavel::test::write_file(dir / "root.json", sigstore.trust_root_json());

    // An empty variable counts as unset: both load the built-in root, recognised by its two
    // authorities.
    for (const auto &unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const scoped_env variable(kavel::k_trust_root_variable, unset);
        const auto builtin = kavel::load_trust_root(crypto());
        ASSERT_TRUE(builtin);
        EXPECT_EQ(builtin->authorities.size(), 2u);
    }
    const scoped_env variable(kavel::k_trust_root_variable, dir / "root.json");
    const auto own = kavel::load_trust_root(crypto());
    ASSERT_TRUE(own);
    // The test instance has one authority and one log where the built-in root has two of each, so
    // these counts show which root was loaded.
    EXPECT_EQ(own->authorities.size(), 1u);
    EXPECT_EQ(own->logs.size(), 1u);
}

TEST(sigstore_trust_root, an_unusable_file_fails_with_the_path_and_why) {
    const kavel::test::temp_dir dir;
    kavel::test::write_file(dir / "empty.json", "");
    // The load has to refuse the FIFO by its file type before reading it; otherwise this test
    // would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // read, it would wait for a writer
    // A signature bundle is well-formed JSON from the same family of formats, so it must be
    // refused for lacking a trust root's content, not for its syntax.
    kavel::test::write_file(
        dir / "bundle.json",
        kavel::test::read_file(KAVEL_TEST_DATA_DIR "/python-3.12.5.tgz.sigstore"));
    // One byte over the limit. Spaces alone are no trust root either, so the cause expected below
    // shows that the size is judged before the content.
    kavel::test::write_file(dir / "large.json",
                            std::string(kavel::k_max_trust_root_bytes + 1, ' '));
    const std::pair<std::string, const char *> k_files[] = {
        {dir / "missing.json", "No such file or directory"},
        {dir.path(), "Is a directory"},
        {dir / "fifo", "Not a regular file"},
        {dir / "empty.json", "not a Sigstore trust root"},
        {dir / "bundle.json", "not a Sigstore trust root"},
        {dir / "large.json", "larger than 1 MiB"},
    };
    for (const auto &[path, cause] : k_files) {
        SCOPED_TRACE(path);
        // Declared inside the loop, so the setting for one path ends before the next is made.
        const scoped_env variable(kavel::k_trust_root_variable, path);
        EXPECT_FALSE(kavel::load_trust_root(crypto()));
        // The message names the variable and the path, while the reason is kept apart in the
        // cause. Both belong to the load just made, so no other call into the library should come
        // between.
        EXPECT_EQ(std::string(kavel_last_error()),
                  "KAVEL_SIGSTORE_TRUST_ROOT is not a usable trust root: " + path);
        EXPECT_STREQ(kavel_last_error_cause(), cause);
        EXPECT_EQ(kavel_last_error_category(), KAVEL_ERROR_CONFIGURATION);
    }
}

}  // namespace
