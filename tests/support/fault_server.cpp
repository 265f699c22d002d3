/*
 * Plays one scripted reply to each connection, from a single background thread. serve() polls the
 * listener, accepts and hands the socket to answer(), which copies the script, reads the request,
 * then sends head and body with the scripted waits. pause() and hold() do the waiting and return
 * false once the client hangs up or stopping_ is set, which ends the reply. The script is shared
 * under mutex_; the counters and flags are atomics, so a test can read them while a reply is
 * running.
 */
#include "support/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kavel::test {
namespace {

// Longest single wait in poll(), so that the loops look at stopping_ again about every 20 ms.
constexpr int k_poll_ms = 20;
// How long a request may take to arrive, and a reply is held.
constexpr std::chrono::seconds k_patience{60};

// send() may take only part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a write to a closed connection into a false return; otherwise SIGPIPE could
// end the whole test process.
bool send_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads the request up to its blank line, for at most k_patience.
void read_request(int fd, const std::atomic<bool> &stopping) {
    // Collected across reads because the blank line may arrive split between two of them. The text
    // itself is dropped: every request gets the same reply.
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + k_patience;
    while (request.find("\r\n\r\n") == std::string::npos && !stopping &&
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
    // A negative length leaves the header out, and the body then ends where the connection does.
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
    // The bind left the port at 0, so the kernel chose a free one; getsockname() has written it
    // into address.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    // A test forks right after this: a thread still starting up may hold
    // the allocator's lock, which the child would then wait on forever.
    serving_.wait(false);
}

fault_server::~fault_server() {
    // The order matters: the thread uses listener_ until it has been joined, so the descriptor is
    // closed last.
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

// Waits in short polls and returns true only if the full length passed undisturbed. A length of 0
// skips the loop and just reports whether the server is still running.
bool fault_server::pause(int client, std::chrono::milliseconds length) const {
    const auto deadline = std::chrono::steady_clock::now() + length;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        if (stopping_) return false;
        // The cast rounds down: with 0.4 ms left it gives 0, and the 1 added below keeps poll()
        // from spinning without a wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd hung_up{client, POLLRDHUP, 0};
        if (::poll(&hung_up, 1,
                   static_cast<int>(std::min<long long>(left.count() + 1, k_poll_ms))) > 0 &&
            (hung_up.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return false;
    }
    return !stopping_;
}

bool fault_server::hold(int client) {
    holding_ = true;
    const bool going_on = pause(client, k_patience);
    holding_ = false;
    return going_on;
}

void fault_server::serve() {
    serving_ = true;
    serving_.notify_all();
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, k_poll_ms) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted before anything is read or sent, so a client that hangs up at once counts too.
        ++connections_;
        answer(client);
        ::close(client);
    }
}

void fault_server::answer(int client) {
    scripted_reply script;
    {
        // Copied so that the lock is not kept during a long reply: reply() never waits for one,
        // and a connection already being answered keeps its old script.
        const std::lock_guard lock(mutex_);
        script = script_;
    }
    read_request(client, stopping_);
    // Capped at the head's size so that the subtraction below cannot wrap. A head of 40 bytes with
    // head_trickle 10 sends 30 at once, then 10 singly.
    const std::size_t trickled = std::min(script.head_trickle, script.head.size());
    const std::size_t at_once = script.head.size() - trickled;
    if (!send_all(client, script.head.data(), at_once)) return;
    for (std::size_t at = at_once; at < script.head.size(); ++at)
        if (!pause(client, script.head_pause) || !send_all(client, script.head.data() + at, 1))
            return;
    // A chunk of 0 would never move the loop forward.
    const std::size_t chunk = std::max<std::size_t>(script.chunk, 1);
    for (std::size_t at = 0; at < script.body.size();) {
        if (at > 0 && !pause(client, script.pause)) return;
        if (at == script.hold_at && !hold(client)) return;
        // A piece ends at hold_at, so the hold comes exactly there.
        const std::size_t until_hold = at < script.hold_at ? script.hold_at - at : chunk;
        // With a body of 10, chunk 4 and hold_at 6, the pieces are 4 and 2, then the hold, then 4.
        const std::size_t piece = std::min({chunk, script.body.size() - at, until_hold});
        if (!send_all(client, script.body.data() + at, piece)) return;
        body_bytes_sent_ += piece;
        at += piece;
    }
    if (!pause(client, script.stall)) return;
    // With a linger time of 0, the reset goes out when serve() closes the socket. The other ending
    // sends its end of stream here.
    if (script.ending == reply_ending::reset) {
        const linger abort_on_close{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    } else {
        ::shutdown(client, SHUT_WR);
    }
}

}  // namespace kavel::test
