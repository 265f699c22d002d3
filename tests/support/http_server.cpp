#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "support/temp_dir.h"

namespace kavel::test {

namespace {

constexpr const char *k_loopback = "127.0.0.1";

std::unique_ptr<httplib::Server> make_server(http_server::scheme kind) {
    if (kind == http_server::scheme::http) return std::make_unique<httplib::Server>();
    // The key and certificate are read when the server is made; the
    // directory holding them goes away right after.
    const temp_dir dir;
    const std::string key = dir / "key.pem";
    const std::string cert = dir / "cert.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a test certificate");
    auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server->is_valid()) throw std::runtime_error("TLS server rejected its certificate");
    return server;
}

}  // namespace

http_server::http_server(scheme kind) : scheme_(kind), server_(make_server(kind)) {
    server_->Get(
        ".*", [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); });
    port_ = server_->bind_to_any_port(k_loopback);
    if (port_ <= 0) throw std::runtime_error("test server cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost, and the join would hang.
    while (!server_->is_running()) std::this_thread::yield();
}

http_server::~http_server() {
    server_->stop();
    thread_.join();
}

void http_server::on(const std::string &path, handler respond) {
    const std::lock_guard lock(mutex_);
    handlers_[path] = std::move(respond);
}

void http_server::serve(const std::string &path, std::string body, int status) {
    on(path, [body = std::move(body), status](const httplib::Request &, httplib::Response &res) {
        res.status = status;
        res.set_content(body, "application/octet-stream");
    });
}

std::string http_server::origin() const {
    return std::string(scheme_ == scheme::https ? "https://" : "http://") + k_loopback + ":" +
           std::to_string(port_);
}

std::string http_server::url(const std::string &path_and_query) const {
    return origin() + path_and_query;
}

void http_server::use_as_python_mirror() const {
    ::setenv("KAVEL_PYTHON_MIRROR", origin().c_str(), 1);
}

std::vector<http_server::request> http_server::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void http_server::dispatch(const httplib::Request &req, httplib::Response &res) {
    handler respond;
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back({req.path, req.target, req.get_header_value("User-Agent")});
        if (const auto found = handlers_.find(req.path); found != handlers_.end())
            respond = found->second;
    }
    if (respond)
        respond(req, res);
    else
        res.status = 404;
}

int closed_local_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    ::inet_pton(AF_INET, k_loopback, &address.sin_addr);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("cannot find a free port");
    return ntohs(address.sin_port);
}

}  // namespace kavel::test
