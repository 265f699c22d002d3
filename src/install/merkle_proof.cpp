/*
 * Recomputes a Merkle root from a leaf's hash and its audit path, and compares it with the root
 * given. Leaves and inner nodes are hashed under different one-byte prefixes;
 * merkle_inclusion_holds expects its leaf already hashed that way and joins it with one sibling
 * per step.
 */
#include "install/merkle_proof.h"

namespace kavel {

namespace {

constexpr unsigned char k_leaf_prefix = 0x00;
constexpr unsigned char k_node_prefix = 0x01;

std::string_view bytes_of(const sha256_digest &digest) {
    return {reinterpret_cast<const char *>(digest.data()), digest.size()};
}

}  // namespace

sha256_digest merkle_leaf_hash(std::string_view leaf) {
    sha256_stream hash;
    hash.update(&k_leaf_prefix, 1);
    hash.update(leaf.data(), leaf.size());
    return hash.finish();
}

sha256_digest merkle_node_hash(std::string_view left, std::string_view right) {
    sha256_stream hash;
    hash.update(&k_node_prefix, 1);
    hash.update(left.data(), left.size());
    hash.update(right.data(), right.size());
    return hash.finish();
}

bool merkle_inclusion_holds(std::uint64_t leaf_index, std::uint64_t tree_size,
                            const sha256_digest &leaf_hash, std::span<const std::string> path,
                            std::string_view root_hash) {
    // This also refuses an empty tree, for which tree_size - 1 would wrap around.
    if (leaf_index >= tree_size) return false;
    // index walks up with the node, last with the tree's last node at its level.
    std::uint64_t index = leaf_index;
    std::uint64_t last = tree_size - 1;
    sha256_digest node = leaf_hash;
    for (const std::string &sibling : path) {
        if (last == 0 || sibling.size() != k_sha256_size) return false;
        // Leaf 2 of 3 starts with index = last = 2: its sibling goes on the left, the inner loop
        // brings both to 1 and the shifts below to 0.
        if (index % 2 == 1 || index == last) {
            node = merkle_node_hash(sibling, bytes_of(node));
            // A last node without a right sibling rises unpaired until it
            // becomes a right child.
            if (index % 2 == 0)
                while (index % 2 == 0 && index != 0) {
                    index >>= 1;
                    last >>= 1;
                }
        } else {
            node = merkle_node_hash(bytes_of(node), sibling);
        }
        index >>= 1;
        last >>= 1;
    }
    // A path that is too short leaves last above 0.
    return last == 0 && bytes_of(node) == root_hash;
}

}  // namespace kavel
