// A minimal HTTP/1.1 file server on 127.0.0.1 for the download comparison.
//
//   bench_serve DIR PORT_FILE
//
// Listens on an ephemeral port, writes the port number to PORT_FILE once it
// accepts connections, and answers each GET of a path whose last component
// names a regular file in DIR with that file (sendfile, so a body of any size
// passes without being held in memory); anything else gets 404. A target
// under /api/ is answered, as JSON, from the file of DIR/api/ named by the
// rest of the target, query included, with each "/" made "_": the digest
// look-up "/api/v2/downloads/release_file/?release=1&format=json" reads
// DIR/api/v2_downloads_release_file_?release=1&format=json. One request per
// connection, connections handled one after another: the benchmarks never
// download in parallel. Runs until killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/c_handles.h"

namespace {

using kavel::unique_fd;

constexpr std::size_t k_max_request_size = 8192;

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

constexpr std::string_view k_api_prefix = "/api/";

// The request target of "GET <target> HTTP/1.x", query included, or "" when
// the head is not that.
std::string request_target(std::string_view head) {
    if (!head.starts_with("GET ")) return {};
    head.remove_prefix(4);
    const std::size_t end = head.find(' ');
    if (end == std::string_view::npos) return {};
    return std::string(head.substr(0, end));
}

// The file in dir that answers the target; "" when there is none worth
// serving. Outside /api/ the query plays no part.
std::string file_for(const std::string &dir, std::string target) {
    if (target.starts_with(k_api_prefix)) {
        std::string name = target.substr(k_api_prefix.size());
        for (char &c : name)
            if (c == '/') c = '_';
        if (name.empty() || name.front() == '.') return {};
        return dir + "/api/" + name;
    }
    if (const std::size_t query = target.find('?'); query != std::string::npos)
        target.resize(query);
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return dir + "/" + name;
}

void answer(int client, const std::string &dir) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > k_max_request_size) return;
        const ssize_t got = recv(client, buf, sizeof buf, 0);
        if (got <= 0) return;
        head.append(buf, static_cast<std::size_t>(got));
    }
    const std::string target = request_target(head);
    const std::string path = file_for(dir, target);
    unique_fd file(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        send_all(client,
                 "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const char *type = target.starts_with(k_api_prefix) ? "application/json" : "application/zip";
    const std::string response_head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
                                      "\r\nContent-Length: " + std::to_string(st.st_size) +
                                      "\r\nConnection: close\r\n\r\n";
    if (!send_all(client, response_head)) return;
    off_t offset = 0;
    while (offset < st.st_size) {
        const ssize_t sent =
            sendfile(client, file.get(), &offset, static_cast<std::size_t>(st.st_size - offset));
        if (sent <= 0) return;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_serve DIR PORT_FILE\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = argv[1];

    unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) {
        std::perror("socket");
        return 1;
    }
    const int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener.get(), 16) != 0) {
        std::perror("bind/listen");
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listener.get(), reinterpret_cast<sockaddr *>(&addr), &len);

    // Written to a temporary name and renamed, so a reader never sees half a number.
    const std::string port_file = argv[2];
    const std::string partial = port_file + ".part";
    std::FILE *out = std::fopen(partial.c_str(), "w");
    if (!out || std::fprintf(out, "%d\n", ntohs(addr.sin_port)) < 0 || std::fclose(out) != 0 ||
        std::rename(partial.c_str(), port_file.c_str()) != 0) {
        std::perror(port_file.c_str());
        return 1;
    }

    for (;;) {
        unique_fd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) continue;
        setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        answer(client.get(), dir);
        shutdown(client.get(), SHUT_WR);
    }
}
