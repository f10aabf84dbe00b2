#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "testing/server_process.h"
#include "testing/temp_dir.h"

namespace testing_support {

// A real HTTPS server (nginx from a private prefix) on a free loopback port, with a
// self-signed certificate for DNS:localhost and IP:127.0.0.1. "/slaves" answers one agent,
// every other GET a JSON object holding the request's "authorization" header and "uri".
class TlsServer {
 public:
  // Why the server cannot run here (nginx or openssl missing), or empty when it can.
  static std::string unavailable_reason();

  TlsServer();
  ~TlsServer();

  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The certificate, which is its own authority: a bundle that trusts this server alone.
  std::filesystem::path certificate() const { return dir() / "cert.pem"; }
  // Requests the server has answered so far.
  std::size_t request_count() const;

 private:
  TempDir dir_;
  std::filesystem::path dir() const { return dir_.path(); }
  int port_ = 0;
  std::unique_ptr<ServerProcess> nginx_;
};

}  // namespace testing_support
