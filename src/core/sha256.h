// SHA-256 (FIPS 180-4) of a stream of bytes, fed piece by piece.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // libcrypto's EVP_MD_CTX

namespace kavel {

struct crypto_api;

inline constexpr std::size_t k_sha256_size = 32;
inline constexpr std::size_t k_sha256_hex_size = 2 * k_sha256_size;
using sha256_digest = std::array<std::uint8_t, k_sha256_size>;

// Hashes through libcrypto when it can be loaded, else through the
// library's own implementation; both give the same digest.
class sha256_stream {
   public:
    sha256_stream() noexcept;
    // The same through the given libcrypto functions; null means the
    // library's own implementation.
    explicit sha256_stream(const crypto_api *api) noexcept;
    ~sha256_stream();
    sha256_stream(const sha256_stream &) = delete;
    sha256_stream &operator=(const sha256_stream &) = delete;

    void update(const void *data, std::size_t size) noexcept;
    // The digest of everything fed so far; the stream is spent afterwards.
    sha256_digest finish() noexcept;

   private:
    void compress_block(const std::uint8_t *block) noexcept;
    void update_portable(const std::uint8_t *data, std::size_t size) noexcept;

    const crypto_api *api_ = nullptr;
    evp_md_ctx_st *ctx_ = nullptr;  // libcrypto's context, when api_ is in use
    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// 64 lowercase hexadecimal digits.
std::string sha256_hex(const sha256_digest &digest);
// True when text is 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text) noexcept;

}  // namespace kavel
