// Test helper: runs stub_server.py (Debian's /usr/bin/python3) on 127.0.0.1, plain or TLS with a test CA
// made by openssl at start. Routes are set with set_routes(); requests() reads back what arrived.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace parlavine::http::testing {

class StubServer {
 public:
  // Starts the server in `dir` (created); aborts the test process with a message when it can't start.
  StubServer(const std::filesystem::path& dir, bool tls);
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  // Stops the server (requests then find nothing listening), and starts it again on the same port, with
  // the same certificates, routes and log.
  void stop();
  void restart();

  // "https://127.0.0.1:<port>" or "http://127.0.0.1:<port>".
  std::string base_url() const;
  // The test CA's PEM file (TLS only).
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  // {"/path": [behaviour, ...]}; see stub_server.py. Resets nothing of the per-path counters.
  void set_routes(const nlohmann::json& routes);
  // Every request so far: {method, path, headers, header_order, body, body_b64 (the raw bytes),
  // parts (a multipart form: [{name, filename, content_type, size, text, head_hex}], else null)}.
  std::vector<nlohmann::json> requests() const;
  void clear_requests();

 private:
  void launch();

  std::filesystem::path dir_;
  bool tls_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs argv (no shell) and waits; true when it exited with 0.
bool run_program(const std::vector<std::string>& argv);

}  // namespace parlavine::http::testing
