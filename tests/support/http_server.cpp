#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace kavel::test {

namespace {

constexpr const char *k_loopback = "127.0.0.1";
constexpr std::size_t k_worker_count = 8;
// How long the server waits on a client that is slow to send its request or
// to read the answer. The HTTP library's 5 s defaults ended a TLS handshake
// that a client under Valgrind took longer over, and the test then saw
// "Server returned nothing": only the client's own limits may decide a test.
constexpr std::chrono::seconds k_client_patience{60};

// Request workers that are all started and waiting before the pool is handed
// to the server. Tests fork children that go on running library code; a fork
// while a thread is still starting can leave the child with a lock (the
// allocator's, under the sanitizers) that nobody will ever release.
class parked_worker_pool final : public httplib::TaskQueue {
   public:
    explicit parked_worker_pool(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return parked_ == workers_.size(); });
    }
    ~parked_worker_pool() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }

    void shutdown() override {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto &worker : workers_) worker.join();
    }

   private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++parked_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --parked_;
            if (jobs_.empty()) return;  // stopping, nothing left to do
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::size_t parked_ = 0;
    bool stopping_ = false;
};

std::unique_ptr<httplib::Server> make_server(http_server::scheme kind, std::string &pem) {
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
    std::ifstream cert_file(cert, std::ios::binary);
    pem.assign(std::istreambuf_iterator<char>(cert_file), std::istreambuf_iterator<char>());
    auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server->is_valid()) throw std::runtime_error("TLS server rejected its certificate");
    return server;
}

}  // namespace

http_server::http_server(scheme kind)
    : scheme_(kind), server_(make_server(kind, certificate_pem_)) {
    server_->Get(
        ".*", [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); });
    server_->set_read_timeout(k_client_patience);
    server_->set_write_timeout(k_client_patience);
    server_->set_keep_alive_timeout(k_client_patience.count());
    // One request per connection: a client that keeps a finished connection
    // open while it asks again on another (the library looks up a digest
    // before it lets go of the archive's transfer) would otherwise hold a
    // worker for as long as the server is patient, and eight such clients
    // at once would leave none to answer.
    server_->set_keep_alive_max_count(1);
    server_->new_task_queue = [this] {
        auto *pool = new parked_worker_pool(k_worker_count);
        workers_parked_ = true;
        return pool;
    };
    port_ = server_->bind_to_any_port(k_loopback);
    if (port_ <= 0) throw std::runtime_error("test server cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost, and the join would
    // hang; the workers must be parked before a test forks.
    while (!server_->is_running() || !workers_parked_) std::this_thread::yield();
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

void http_server::use_as_python_mirror(env_guard &env) const {
    env.set("KAVEL_PYTHON_MIRROR", origin());
}

std::vector<http_server::request> http_server::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void http_server::dispatch(const httplib::Request &req, httplib::Response &res) {
    handler respond;
    {
        const std::lock_guard lock(mutex_);
        std::string path = req.path;
        // "http://host:port/path" from a proxy: the path is what follows the host.
        if (const auto scheme_end = path.find("://");
            scheme_end != std::string::npos && path.find('/') > scheme_end) {
            const auto path_start = path.find('/', scheme_end + 3);
            path = path_start == std::string::npos ? "/" : path.substr(path_start);
        }
        requests_.push_back({path, req.target, req.get_header_value("User-Agent")});
        if (const auto found = handlers_.find(path); found != handlers_.end())
            respond = found->second;
    }
    if (respond)
        respond(req, res);
    else
        res.status = 404;
}

}  // namespace kavel::test
