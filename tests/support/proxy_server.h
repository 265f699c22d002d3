// A real forward proxy for tests: Debian's tinyproxy, started on 127.0.0.1
// at a free port with a configuration in a temporary directory, and stopped
// (killed and reaped) when the object goes away.
//
//   kavel::test::http_server mirror;
//   kavel::test::proxy_server proxy(mirror.port());
//   environment.set("http_proxy", proxy.url());  // a kavel::test::env_guard
//   // http://kavel-mirror.invalid:<mirror.port()>/... now reaches mirror
//
// Every request is passed on to the upstream at 127.0.0.1:upstream_port in
// absolute form, so the proxy never resolves the host name a client asks
// for: a name that resolves nowhere reaches the upstream only through it.
#pragma once

#include <memory>
#include <string>

#include "support/fault_child.h"
#include "support/temp_dir.h"

namespace kavel::test {

inline constexpr const char *k_tinyproxy = "/usr/bin/tinyproxy";

class proxy_server {
   public:
    explicit proxy_server(int upstream_port);
    ~proxy_server();
    proxy_server(const proxy_server &) = delete;
    proxy_server &operator=(const proxy_server &) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"
    // What tinyproxy logged so far.
    std::string log() const;

   private:
    temp_dir dir_;
    int port_ = 0;
    std::unique_ptr<forked_child> process_;
};

}  // namespace kavel::test
