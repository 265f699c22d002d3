/*
 * Computes SHA-256 over input that arrives in pieces. The constructor settles the route: a
 * non-null ctx_ sends update() and finish() to libcrypto, otherwise the built-in code runs. There,
 * update_portable() cuts the input into 64-byte blocks and parks any remainder in pending_,
 * compress_block() folds each block into state_, and finish() pads the last one and writes state_
 * out as bytes. Separate helpers turn a digest into hexadecimal text and check such text.
 */
#include "core/sha256.h"

#include <bit>
#include <cstring>

#include "core/crypto_api.h"

namespace kavel {

namespace {

constexpr std::size_t k_block_size = 64;
constexpr std::size_t k_length_field_size = 8;  // the message length in bits, big-endian

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes (FIPS 180-4, 4.2.2).
constexpr std::uint32_t k_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the
// first 8 primes (FIPS 180-4, 5.3.3).
constexpr std::array<std::uint32_t, 8> k_initial_state = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

std::uint32_t load_big_endian(const std::uint8_t *bytes) noexcept {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]);
}

// libcrypto's context, or null when it cannot give one (then the library's
// own code hashes).
EVP_MD_CTX *start_crypto_context(const crypto_api *api) noexcept {
    if (!api) return nullptr;
    EVP_MD_CTX *ctx = api->md_ctx_new();
    if (ctx && api->digest_init_ex(ctx, api->sha256(), nullptr) == 1) return ctx;
    if (ctx) api->md_ctx_free(ctx);
    return nullptr;
}

}  // namespace

sha256_stream::sha256_stream() noexcept : sha256_stream(crypto_api_get()) {}

sha256_stream::sha256_stream(const crypto_api *api) noexcept
    : ctx_(start_crypto_context(api)), state_(k_initial_state) {
    // api_ is set only together with ctx_, so a non-null ctx_ is enough to show that api_ can be
    // called.
    if (ctx_) api_ = api;
}

sha256_stream::~sha256_stream() {
    if (ctx_) api_->md_ctx_free(ctx_);
}

void sha256_stream::update(const void *data, std::size_t size) noexcept {
    // An empty piece changes nothing, and returning early keeps a null data pointer away from
    // memcpy.
    if (size == 0) return;
    if (ctx_) {
        api_->digest_update(ctx_, data, size);
        return;
    }
    update_portable(static_cast<const std::uint8_t *>(data), size);
}

void sha256_stream::update_portable(const std::uint8_t *data, std::size_t size) noexcept {
    total_bytes_ += size;
    // A partly filled block is topped up first, since bytes must be hashed in order. With 40 bytes
    // pending and 100 arriving, 24 complete the block, 64 are compressed straight from data, and
    // the last 12 wait in pending_.
    if (pending_size_ > 0) {
        const std::size_t taken = std::min(size, k_block_size - pending_size_);
        std::memcpy(pending_.data() + pending_size_, data, taken);
        pending_size_ += taken;
        data += taken;
        size -= taken;
        if (pending_size_ < k_block_size) return;
        compress_block(pending_.data());
        pending_size_ = 0;
    }
    for (; size >= k_block_size; data += k_block_size, size -= k_block_size) compress_block(data);
    std::memcpy(pending_.data(), data, size);
    pending_size_ = size;
}

void sha256_stream::compress_block(const std::uint8_t *block) noexcept {
    std::uint32_t schedule[64];
    for (int t = 0; t < 16; ++t) schedule[t] = load_big_endian(block + 4 * t);
    // Each further word mixes four earlier ones; the sums rely on unsigned arithmetic wrapping at
    // 32 bits.
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t w15 = schedule[t - 15];
        const std::uint32_t w2 = schedule[t - 2];
        const std::uint32_t sigma0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
        const std::uint32_t sigma1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
        schedule[t] = schedule[t - 16] + sigma0 + schedule[t - 7] + sigma1;
    }

    // Without a reference, auto copies state_, which must keep its old values until the results of
    // the rounds are added to it at the end.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t temp1 = h + sum1 + choose + k_round_constants[t] + schedule[t];
        const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t temp2 = sum0 + majority;
        // The shift runs from h down to a so that each variable is read before it is overwritten:
        // e needs the old d, and a is set last.
        h = g;
        g = f;
        f = e;
        e = d + temp1;
        d = c;
        c = b;
        b = a;
        a = temp1 + temp2;
    }
    const std::uint32_t rounds[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) state_[i] += rounds[i];
}

sha256_digest sha256_stream::finish() noexcept {
    sha256_digest digest{};
    if (ctx_) {
        unsigned int size = 0;
        api_->digest_final_ex(ctx_, digest.data(), &size);
        api_->md_ctx_free(ctx_);
        // Cleared so that the destructor does not free the context again.
        ctx_ = nullptr;
        return digest;
    }
    // Padding: one 1 bit, zeros, and the length in bits in the last 8 bytes.
    const std::uint64_t total_bits = total_bytes_ * 8;
    std::uint8_t padding[k_block_size + k_length_field_size] = {0x80};
    // Counts the bytes from the 0x80 up to the length field, so that the field ends on a block
    // boundary. With 3 pending, 64 - 11 = 53, and 3 + 53 + 8 = 64; with 60 pending, 64 - 4 = 60,
    // and 60 + 60 + 8 = 128, which takes a second block.
    std::size_t padding_size = k_block_size - (pending_size_ + k_length_field_size) % k_block_size;
    if (padding_size == 0) padding_size = k_block_size;
    for (std::size_t i = 0; i < k_length_field_size; ++i)
        padding[padding_size + i] = static_cast<std::uint8_t>(total_bits >> (56 - 8 * i));
    // total_bits had to be computed before this call, which adds the padding to total_bytes_ too.
    // The padded data ends a block, so state_ is final afterwards.
    update_portable(padding, padding_size + k_length_field_size);
    for (std::size_t i = 0; i < state_.size(); ++i)
        for (std::size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return digest;
}

std::string sha256_hex(const sha256_digest &digest) {
    constexpr char k_digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(k_sha256_hex_size);
    for (std::uint8_t byte : digest) {
        // The high half goes first: 0xa7 becomes "a7".
        text += k_digits[byte >> 4];
        text += k_digits[byte & 0xf];
    }
    return text;
}

bool is_sha256_hex(std::string_view text) noexcept {
    if (text.size() != k_sha256_hex_size) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

}  // namespace kavel
