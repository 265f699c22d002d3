// Contents that compress poorly, for archives and bodies of a given size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavel::test {

// Bytes that deflate poorly, the same for the same seed.
std::string noisy_bytes(std::size_t size, std::uint32_t seed = 2024);

}  // namespace kavel::test
