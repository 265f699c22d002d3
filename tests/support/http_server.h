// A local HTTP or HTTPS server for tests that download.
//
// Listens on 127.0.0.1 at an ephemeral port and serves from its own threads
// for as long as the object lives; the destructor stops it and waits for its
// threads. Nothing it serves ever leaves the machine.
//
//   kavel::test::http_server server;
//   server.serve("/api/v2/downloads/release/", "[]");
//   server.on("/slow", [](const httplib::Request &, httplib::Response &res) {
//       res.set_chunked_content_provider("text/plain", ...);
//   });
//   server.use_as_python_mirror(env);  // KAVEL_PYTHON_MIRROR=http://127.0.0.1:<port>
//   ... run the code under test ...
//   EXPECT_EQ(server.requests().size(), 1u);
//
// Handlers match the request path exactly (the query is not part of it; a
// request in absolute form, as a proxy forwards it, is matched by its path) and
// may be added or replaced at any time, also while requests are served; a
// path without a handler answers 404. The server waits a minute on a slow
// client, so that its own limits never decide a test. Handlers run on the server's threads,
// and the destructor waits for those still running, so a handler must not
// block for ever.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/closed_port.h"
#include "support/env_guard.h"

namespace kavel::test {

class http_server {
   public:
    using handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    enum class scheme { http, https };

    // One request as it arrived.
    struct request {
        std::string path;        // without the query
        std::string target;      // as sent: path and query
        std::string user_agent;  // the User-Agent header, "" when absent
    };

    // scheme::https serves with a self-signed certificate for 127.0.0.1,
    // made with the openssl command in a temporary directory; no client
    // that verifies its peer accepts it.
    explicit http_server(scheme kind = scheme::http);
    ~http_server();
    http_server(const http_server &) = delete;
    http_server &operator=(const http_server &) = delete;

    // Answers GET requests for path.
    void on(const std::string &path, handler respond);
    // Answers GET requests for path with status and body (with its length).
    void serve(const std::string &path, std::string body, int status = 200);

    int port() const { return port_; }
    // The self-signed certificate (PEM) of an HTTPS server; "" for HTTP.
    const std::string &certificate_pem() const { return certificate_pem_; }
    // "http://127.0.0.1:<port>" (or "https://..."), without a final "/".
    std::string origin() const;
    // origin() + path_and_query, which starts with "/".
    std::string url(const std::string &path_and_query) const;
    // Points the library at this server: sets KAVEL_PYTHON_MIRROR to
    // origin() until env goes.
    void use_as_python_mirror(env_guard &env) const;

    // Every request received so far, in order of arrival.
    std::vector<request> requests() const;

   private:
    void dispatch(const httplib::Request &req, httplib::Response &res);

    scheme scheme_;
    std::string certificate_pem_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> workers_parked_{false};
    mutable std::mutex mutex_;  // guards handlers_ and requests_
    std::unordered_map<std::string, handler> handlers_;
    std::vector<request> requests_;
};

}  // namespace kavel::test
