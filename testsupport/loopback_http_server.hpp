#pragma once

// A cpp-httplib server on 127.0.0.1 with a free port, for tests that need an HTTP peer.
// Include only from tests: it brings in httplib.h.
//
//   LoopbackHttpServer server;
//   server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("hi", "text/plain");
//   });
//   server.start();
//   ... http_send({.url = server.url("/hello")}) ...

#include <httplib.h>

#include <string>
#include <thread>

namespace zentova::testsupport {

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();  // stops and joins the listener
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Register handlers here before start().
  httplib::Server& server() { return server_; }

  // Binds 127.0.0.1 on a free port and serves on a background thread; returns once it
  // accepts connections. Throws when the port can't be bound.
  void start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // base_url() + path
  std::string url(const std::string& path) const { return base_url() + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released), for refused-connection
// tests.
int unused_loopback_port();

}  // namespace zentova::testsupport
