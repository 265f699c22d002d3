// A bare TCP server on 127.0.0.1 that answers every connection with a
// scripted reply, byte for byte, so that tests can send what no well-behaved
// HTTP server would: a wrong Content-Length, a body cut off by a reset, a
// stall before the connection closes, a body trickling in slowly.
//
//   kavel::test::fault_server server;
//   server.reply({.head = http_head(200, body.size() * 2), .body = body,
//                 .ending = reply_ending::reset});
//   server.use_as_python_mirror(env);
//
// Every path gets the same reply. Each connection is served in turn on the
// server's thread; every pause is bounded and ends early when the client
// hangs up or the server is destroyed, so a test can never hang on it. The
// server's own limits are long (a minute), so that a slow client, under
// Valgrind or on a loaded machine, is never what a test sees fail.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "support/env_guard.h"

namespace kavel::test {

enum class reply_ending {
    close,  // an orderly close after the body
    reset,  // a TCP reset after the body (SO_LINGER of 0)
};

struct scripted_reply {
    std::string head;                    // status line and headers, blank line included
    std::string body;                    // sent after the head
    std::size_t chunk = 64 * 1024;       // the body goes out in pieces of this size
    std::chrono::milliseconds pause{0};  // between two pieces
    std::chrono::milliseconds stall{0};  // after the body, before the ending
    reply_ending ending = reply_ending::close;
    // The head's last head_trickle bytes go out one at a time, head_pause
    // apart: a server that trickles its headers.
    std::size_t head_trickle = 0;
    std::chrono::milliseconds head_pause{0};
    // The body stops after this many bytes until the client hangs up (at
    // most a minute); npos: never.
    std::size_t hold_at = std::string::npos;
};

// "HTTP/1.1 <status> X", Content-Length (when given), "Connection: close".
std::string http_head(int status, long long content_length = -1);

class fault_server {
   public:
    fault_server();
    ~fault_server();
    fault_server(const fault_server &) = delete;
    fault_server &operator=(const fault_server &) = delete;

    // Used for every connection from now on.
    void reply(scripted_reply script);

    int port() const { return port_; }
    std::string origin() const;  // "http://127.0.0.1:<port>"
    // Sets KAVEL_PYTHON_MIRROR to origin() until env goes.
    void use_as_python_mirror(env_guard &env) const;
    std::size_t connections() const { return connections_; }
    // Bytes of body sent so far, over all connections.
    std::size_t body_bytes_sent() const { return body_bytes_sent_; }
    // Whether a reply is held at its hold_at.
    bool holding() const { return holding_; }

   private:
    void serve();
    void answer(int client);
    // false when the client hung up or the server is stopping.
    bool pause(int client, std::chrono::milliseconds length) const;
    bool hold(int client);  // at hold_at; false as pause

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> serving_{false};  // the thread has started and owns no lock
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> body_bytes_sent_{0};
    std::atomic<bool> holding_{false};
    mutable std::mutex mutex_;  // guards script_
    scripted_reply script_;
    std::thread thread_;
};

}  // namespace kavel::test
