#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto_api.h"

namespace {

struct digest_case {
    const char *name;
    std::string message;
    const char *hex;
};

// The example messages of FIPS 180-4 and its companion test vectors.
const digest_case k_cases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Every implementation: libcrypto's and the library's own.
const kavel::crypto_api *const k_implementations[] = {nullptr, kavel::crypto_api_get()};

std::string hex_of(const std::string &message, const kavel::crypto_api *api, std::size_t piece) {
    kavel::sha256_stream hash(api);
    for (std::size_t at = 0; at < message.size(); at += piece)
        hash.update(message.data() + at, std::min(piece, message.size() - at));
    return kavel::sha256_hex(hash.finish());
}

TEST(sha256, gives_the_standard_digests_in_every_implementation_and_piece_size) {
    ASSERT_NE(kavel::crypto_api_get(), nullptr) << "libcrypto is installed on this machine";
    for (const auto *api : k_implementations) {
        for (const auto &c : k_cases) {
            for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                      std::size_t{65}, std::size_t{1} << 20}) {
                SCOPED_TRACE(std::string(api ? "libcrypto, " : "own, ") + c.name + ", pieces of " +
                             std::to_string(piece));
                if (piece == 1 && c.message.size() > 100000) continue;
                EXPECT_EQ(hex_of(c.message, api, piece), c.hex);
            }
        }
    }
}

TEST(sha256, both_implementations_agree_at_every_length_around_the_block_bounds) {
    std::string message;
    for (int length = 0; length <= 200; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(hex_of(message, nullptr, 7), hex_of(message, kavel::crypto_api_get(), 64));
        message += static_cast<char>(length * 37 + 11);
    }
}

TEST(sha256, hex_is_64_lowercase_digits_and_only_that_is_accepted) {
    kavel::sha256_stream hash(nullptr);
    const std::string hex = kavel::sha256_hex(hash.finish());
    EXPECT_EQ(hex, k_cases[0].hex);
    struct hex_case {
        std::string text;
        bool accepted;
    };
    const hex_case k_texts[] = {
        {hex, true},
        {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {hex.substr(1), false},
        {hex + "0", false},
        {"g" + hex.substr(1), false},
        {" " + hex.substr(1), false},
        {"", false},
    };
    for (const auto &c : k_texts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kavel::is_sha256_hex(c.text), c.accepted);
    }
}

TEST(crypto_api, load_refuses_a_library_without_the_digest_functions) {
    EXPECT_FALSE(kavel::crypto_api_load("libkavel-no-such-library.so.0"));
    EXPECT_FALSE(kavel::crypto_api_load("libc.so.6"));
    EXPECT_TRUE(kavel::crypto_api_load(kavel::k_crypto_library));
}

}  // namespace
