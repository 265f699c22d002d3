// Inclusion proofs of a Merkle tree as certificate-transparency logs keep
// one (RFC 6962, section 2.1; the check of RFC 9162, section 2.1.3.2).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/sha256.h"

namespace kavel {

// SHA-256(0x00 || leaf): a leaf's hash, never equal to an inner node's.
sha256_digest merkle_leaf_hash(std::string_view leaf);
// SHA-256(0x01 || left || right).
sha256_digest merkle_node_hash(std::string_view left, std::string_view right);

// True when the audit path (hashes of 32 bytes, from the leaf up) leads
// from the hash of leaf number leaf_index, in a tree of tree_size leaves,
// to root_hash.
bool merkle_inclusion_holds(std::uint64_t leaf_index, std::uint64_t tree_size,
                            const sha256_digest &leaf_hash, std::span<const std::string> path,
                            std::string_view root_hash);

}  // namespace kavel
