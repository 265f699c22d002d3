/*
 * Fills a string from a 32-bit linear congruential generator, taking the top byte of each state
 * because the low bits repeat soonest.
 */
#include "support/noisy_bytes.h"

namespace kavel::test {

std::string noisy_bytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char &c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace kavel::test
