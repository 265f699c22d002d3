// Signs an archive through a Sigstore instance of its own, so that the
// whole-install comparison verifies a bundle as an install from python.org
// does, without the network.
//
//   bench_sign ARCHIVE BUNDLE_OUT TRUST_ROOT_OUT
//
// The bundle names the signer of the 3.12 and 3.13 series; the trust root
// (for KAVEL_SIGSTORE_TRUST_ROOT) holds this instance's authority and log.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/test_sigstore.h"

namespace {

std::string read_all(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const char *path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_sign ARCHIVE BUNDLE_OUT TRUST_ROOT_OUT\n");
        return 2;
    }
    try {
        const kavel::test::test_sigstore sigstore;
        write_all(argv[2], sigstore.bundle_for(read_all(argv[1])));
        write_all(argv[3], sigstore.trust_root_json());
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_sign: %s\n", error.what());
        return 1;
    }
}
