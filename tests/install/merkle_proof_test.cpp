// The inclusion check against RFC 6962's own definitions (tests/support's
// merkle_tree): every leaf of every tree up to 33 leaves, and the changes
// that must fail it.
#include "install/merkle_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/merkle_tree.h"

namespace {

// The leaves are "leaf 0", "leaf 1" and so on, all distinct, so swapping one for another changes
// its hash. A shorter list is a prefix of a longer one: leaves_of(6) is leaves_of(7) without its
// last leaf.
std::vector<std::string> leaves_of(std::size_t count) {
    std::vector<std::string> leaves;
    for (std::size_t i = 0; i < count; ++i) leaves.push_back("leaf " + std::to_string(i));
    return leaves;
}

// The support helpers speak in raw byte strings, so digests are converted to be compared with
// them. Passing the size keeps zero bytes, which would otherwise end the string.
std::string bytes_of(const kavel::sha256_digest &digest) {
    return std::string(reinterpret_cast<const char *>(digest.data()), digest.size());
}

TEST(merkle_proof, hashes_leaves_and_nodes_apart) {
    // RFC 6962's prefixes: a leaf and a node over the same bytes differ.
    EXPECT_EQ(bytes_of(kavel::merkle_leaf_hash("ab")),
              kavel::test::merkle_root(std::vector<std::string>{"ab"}));
    // "a" and "b" joined are the same bytes as "ab", so nothing but the prefix can keep these two
    // hashes apart.
    EXPECT_NE(bytes_of(kavel::merkle_leaf_hash("ab")), bytes_of(kavel::merkle_node_hash("a", "b")));
}

TEST(merkle_proof, every_leaf_of_every_small_tree_is_included) {
    for (std::size_t size = 1; size <= 33; ++size) {
        const auto leaves = leaves_of(size);
        const std::string root = kavel::test::merkle_root(leaves);
        for (std::size_t index = 0; index < size; ++index) {
            SCOPED_TRACE("leaf " + std::to_string(index) + " of " + std::to_string(size));
            const auto path = kavel::test::merkle_path(index, leaves);
            EXPECT_TRUE(kavel::merkle_inclusion_holds(
                index, size, kavel::merkle_leaf_hash(leaves[index]), path, root));
        }
    }
}

// One way to spoil the proof of leaf 5 of 7. index and size are what the check is told; the path
// itself is built for leaf 5 of 7 whatever they say.
struct proof_change {
    const char *name;
    std::uint64_t index;
    std::uint64_t size;
    int flipped_hash;  // -1: none
    int dropped_hashes;
    bool extra_hash;
    bool other_leaf;
};

// Leaf 5 of 7: its path has three hashes.
const proof_change k_changes[] = {
    {"another index", 4, 7, -1, 0, false, false},
    {"another tree size", 5, 6, -1, 0, false, false},
    {"an index past the tree", 7, 7, -1, 0, false, false},
    {"an empty tree", 0, 0, -1, 0, false, false},
    {"a flipped hash", 5, 7, 1, 0, false, false},
    {"a hash missing", 5, 7, -1, 1, false, false},
    {"a hash too many", 5, 7, -1, 0, true, false},
    {"another leaf", 5, 7, -1, 0, false, true},
};

TEST(merkle_proof, a_changed_proof_fails) {
    const auto leaves = leaves_of(7);
    const std::string root = kavel::test::merkle_root(leaves);
    // The untouched proof has to hold first, or the refusals below would show nothing about the
    // changes.
    ASSERT_TRUE(kavel::merkle_inclusion_holds(5, 7, kavel::merkle_leaf_hash(leaves[5]),
                                              kavel::test::merkle_path(5, leaves), root));
    for (const auto &c : k_changes) {
        SCOPED_TRACE(c.name);
        auto path = kavel::test::merkle_path(5, leaves);
        if (c.flipped_hash >= 0) path[static_cast<std::size_t>(c.flipped_hash)][0] ^= 0x01;
        // Hashes are dropped from the end, the side nearest the root. The count must not exceed
        // the path's length, as the subtraction is unsigned.
        path.resize(path.size() - static_cast<std::size_t>(c.dropped_hashes));
        // The root serves as the extra hash because it has the right length, so the number of
        // hashes is what is wrong.
        if (c.extra_hash) path.push_back(root);
        const auto leaf = kavel::merkle_leaf_hash(c.other_leaf ? leaves[4] : leaves[5]);
        EXPECT_FALSE(kavel::merkle_inclusion_holds(c.index, c.size, leaf, path, root));
    }
    // A hash that is not 32 bytes, and another root.
    auto short_hash = kavel::test::merkle_path(5, leaves);
    // This leaves 31 bytes in the first hash while the number of hashes stays right.
    short_hash[0].pop_back();
    EXPECT_FALSE(
        kavel::merkle_inclusion_holds(5, 7, kavel::merkle_leaf_hash(leaves[5]), short_hash, root));
    EXPECT_FALSE(kavel::merkle_inclusion_holds(5, 7, kavel::merkle_leaf_hash(leaves[5]),
                                               kavel::test::merkle_path(5, leaves),
                                               kavel::test::merkle_root(leaves_of(6))));
}

}  // namespace
