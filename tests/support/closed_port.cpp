/*
 * Gets a port number from the kernel by binding a TCP socket that never listens, then builds an
 * origin and a mirror setting on it. Each call takes a new port, so callers must keep the returned
 * origin to compare against.
 */
#include "support/closed_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kavel::test {

int closed_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    // getsockname overwrites address with the port chosen for port 0, in network byte order.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("cannot find a free port");
    return ntohs(address.sin_port);
}

std::string closed_port_origin() {
    return "http://127.0.0.1:" + std::to_string(closed_local_port());
}

std::string use_closed_port_mirror(env_guard &env) {
    std::string origin = closed_port_origin();
    env.set("KAVEL_PYTHON_MIRROR", origin);
    return origin;
}

}  // namespace kavel::test
