/*
 * Writes a tinyproxy configuration, runs the proxy in a forked child and holds the constructor
 * until the port accepts a connection. The configuration, the log and the child belong to the
 * object, which is therefore usable as soon as it is constructed.
 */
#include "support/proxy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/file_tree.h"
#include "support/http_server.h"

namespace kavel::test {
namespace {

constexpr std::chrono::seconds k_start_limit{20};

// Connects once and closes at once; a refused connection means only that the proxy is not
// listening yet, so the caller polls.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

proxy_server::proxy_server(int upstream_port) : port_(closed_local_port()) {
    const std::string config = dir_ / "tinyproxy.conf";
    write_file(config, "Port " + std::to_string(port_) +
                           "\n"
                           "Listen 127.0.0.1\n"
                           "Timeout 30\n"
                           "MaxClients 16\n"
                           "Allow 127.0.0.1\n"
                           "LogLevel Info\n"
                           "LogFile \"" +
                           (dir_ / "tinyproxy.log") +
                           "\"\n"
                           "Upstream http 127.0.0.1:" +
                           std::to_string(upstream_port) + "\n");
    // process_ is the last member declared and so the first destroyed: the proxy is stopped before
    // dir_ removes its configuration and log.
    process_ = std::make_unique<forked_child>([&config] {
        // -d: stay in the foreground, so killing this child stops the proxy.
        ::execl(k_tinyproxy, k_tinyproxy, "-d", "-c", config.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails; nothing then listens on the port, and the wait below ends
        // in the exception.
        return 127;
    });
    if (!wait_until([this] { return accepts_connections(port_); }, k_start_limit))
        throw std::runtime_error("tinyproxy did not start: " + log());
}

proxy_server::~proxy_server() = default;

std::string proxy_server::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string proxy_server::log() const {
    const std::string path = dir_ / "tinyproxy.log";
    // The log is absent until tinyproxy first writes it, which the error message of a failed start
    // must allow for.
    return exists(path) ? read_file(path) : std::string();
}

}  // namespace kavel::test
