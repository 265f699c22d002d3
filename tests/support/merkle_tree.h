// Merkle trees computed the plain way, by RFC 6962's recursive definitions
// (section 2.1): the reference that the library's proof check is tested
// against, and the source of the test log's inclusion proofs. Hashes are
// SHA-256 from libcrypto, 32 raw bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace kavel::test {

// MTH(D[n]): the root hash of a tree of these leaves.
std::string merkle_root(std::span<const std::string> leaves);
// PATH(m, D[n]): the audit path of leaf index, from the leaf up.
std::vector<std::string> merkle_path(std::size_t index, std::span<const std::string> leaves);

}  // namespace kavel::test
