#include "support/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kavel::test {
namespace {

constexpr int k_poll_ms = 20;
constexpr std::chrono::seconds k_request_limit{5};

bool send_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads the request up to its blank line, for at most k_request_limit.
void read_request(int fd) {
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + k_request_limit;
    while (request.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, k_poll_ms) <= 0) continue;
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return;
        request.append(buf, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string http_head(int status, long long content_length) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    if (content_length >= 0) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
    return head + "Connection: close\r\n\r\n";
}

fault_server::fault_server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("fault server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    // A test forks right after this: a thread still starting up may hold
    // the allocator's lock, which the child would then wait on forever.
    serving_.wait(false);
}

fault_server::~fault_server() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void fault_server::reply(scripted_reply script) {
    const std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::string fault_server::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void fault_server::use_as_python_mirror(env_guard &env) const {
    env.set("KAVEL_PYTHON_MIRROR", origin());
}

bool fault_server::pause(std::chrono::milliseconds length) const {
    const auto deadline = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(k_poll_ms)));
    }
    return !stopping_;
}

void fault_server::serve() {
    serving_ = true;
    serving_.notify_all();
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, k_poll_ms) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        answer(client);
        ::close(client);
    }
}

void fault_server::answer(int client) {
    scripted_reply script;
    {
        const std::lock_guard lock(mutex_);
        script = script_;
    }
    read_request(client);
    if (!send_all(client, script.head.data(), script.head.size())) return;
    const std::size_t chunk = std::max<std::size_t>(script.chunk, 1);
    for (std::size_t at = 0; at < script.body.size(); at += chunk) {
        if (at > 0 && !pause(script.pause)) return;
        const std::size_t piece = std::min(chunk, script.body.size() - at);
        if (!send_all(client, script.body.data() + at, piece)) return;
        body_bytes_sent_ += piece;
    }
    if (!pause(script.stall)) return;
    if (script.ending == reply_ending::reset) {
        const linger abort_on_close{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    } else {
        ::shutdown(client, SHUT_WR);
    }
}

}  // namespace kavel::test
