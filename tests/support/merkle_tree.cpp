/*
 * Computes root hashes and audit paths by plain recursion, splitting the leaves at split_of and
 * hashing each subtree afresh at every level.
 */
#include "support/merkle_tree.h"

#include <openssl/sha.h>

namespace kavel::test {

namespace {

std::string sha256(const std::string &bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// The largest power of two smaller than n (n > 1).
std::size_t split_of(std::size_t n) {
    // Stopping while k * 2 is still below n keeps both halves non-empty: 7 leaves split into 4 and
    // 3, and 8 into 4 and 4.
    std::size_t k = 1;
    while (k * 2 < n) k *= 2;
    return k;
}

}  // namespace

std::string merkle_root(std::span<const std::string> leaves) {
    if (leaves.empty()) return sha256("");
    if (leaves.size() == 1) return sha256(std::string(1, '\0') + leaves[0]);
    const std::size_t k = split_of(leaves.size());
    return sha256("\x01" + merkle_root(leaves.first(k)) + merkle_root(leaves.subspan(k)));
}

std::vector<std::string> merkle_path(std::size_t index, std::span<const std::string> leaves) {
    if (leaves.size() <= 1) return {};
    const std::size_t k = split_of(leaves.size());
    std::vector<std::string> path;
    // The sibling's root is appended after the recursion, so the nearest sibling comes first: leaf
    // 5 of 7 gives leaf 4, leaf 6, then the root of leaves 0 to 3.
    if (index < k) {
        path = merkle_path(index, leaves.first(k));
        path.push_back(merkle_root(leaves.subspan(k)));
    } else {
        path = merkle_path(index - k, leaves.subspan(k));
        path.push_back(merkle_root(leaves.first(k)));
    }
    return path;
}

}  // namespace kavel::test
