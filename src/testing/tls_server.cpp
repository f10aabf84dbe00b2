/*
 * Starts a private nginx that speaks HTTPS with a certificate made on the spot. The constructor
 * goes in a fixed order: certificate, port, configuration naming both, process, then a wait until
 * the port accepts connections. Everything nginx writes goes under the temporary directory, and
 * request_count() later reads the access log from there. Check unavailable_reason() first, since
 * the constructor throws when a step fails.
 */
#include "testing/tls_server.h"

#include "testing/free_port.h"
#include "testing/wait_for.h"

#include <fstream>
#include <stdexcept>

namespace testing_support {

std::string TlsServer::unavailable_reason() {
  if (find_program("nginx").empty()) return "nginx is not installed";
  if (find_program("openssl").empty()) return "openssl is not installed";
  return {};
}

TlsServer::TlsServer() {
  const std::filesystem::path p = dir();
  // The certificate signs itself, and -nodes leaves the key unencrypted so nginx can load it
  // without asking for a passphrase. The subjectAltName entries let clients verify both the name
  // localhost and the address that url() uses.
  int rc = run_logged(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", (p / "key.pem").string(), "-out", (p / "cert.pem").string(), "-days",
       "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
      p / "openssl.log");
  if (rc != 0) throw std::runtime_error("openssl could not make a certificate");
  // Chosen before the configuration is written, because the listen line contains it.
  port_ = free_port();
  std::string prefix = p.string();
  // "daemon off" and "master_process off" keep nginx in the one process started below; a
  // daemonizing nginx would exit at once and look as if it had failed. The temp paths replace
  // built-in defaults, which may be unwritable for an ordinary user. "location = /slaves" matches
  // that path exactly, so "/slaves/x" falls to the general block, which echoes the request.
  dir_.write("nginx.conf",
             "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             "pid " +
                 prefix + "/nginx.pid;\nerror_log " + prefix +
                 "/error.log;\n"
                 "events { worker_connections 64; }\n"
                 "http {\n"
                 "  access_log " +
                 prefix +
                 "/access.log;\n"
                 "  client_body_temp_path " +
                 prefix +
                 "/body;\n"
                 "  proxy_temp_path " +
                 prefix +
                 "/proxy;\n"
                 "  fastcgi_temp_path " +
                 prefix +
                 "/fastcgi;\n"
                 "  uwsgi_temp_path " +
                 prefix +
                 "/uwsgi;\n"
                 "  scgi_temp_path " +
                 prefix +
                 "/scgi;\n"
                 "  server {\n"
                 "    listen 127.0.0.1:" +
                 std::to_string(port_) +
                 " ssl;\n"
                 "    ssl_certificate " +
                 prefix +
                 "/cert.pem;\n"
                 "    ssl_certificate_key " +
                 prefix +
                 "/key.pem;\n"
                 "    location = /slaves {\n"
                 "      default_type application/json;\n"
                 "      return 200 '{\"slaves\": [{\"id\": \"a1\", \"hostname\": \"tls-host\", "
                 "\"active\": true}]}';\n"
                 "    }\n"
                 "    location / {\n"
                 "      default_type application/json;\n"
                 "      return 200 '{\"authorization\": \"$http_authorization\", "
                 "\"uri\": \"$request_uri\"}';\n"
                 "    }\n"
                 "  }\n"
                 "}\n");
  // The -e option covers messages nginx logs before it has read error_log from the configuration.
  nginx_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{"nginx", "-p", prefix, "-c", prefix + "/nginx.conf", "-e",
                               prefix + "/error.log"},
      p / "nginx.out");
  // The wait also ends when nginx exits, so a bad configuration fails at once instead of after ten
  // seconds. The second running() check tells that exit from success.
  if (!wait_for([this] { return port_open(port_) || !nginx_->running(); },
                std::chrono::seconds(10)) ||
      !nginx_->running()) {
    throw std::runtime_error("nginx did not start");
  }
}

// Stops nginx while its directory still exists.
TlsServer::~TlsServer() { nginx_.reset(); }

// Counts access log lines, one per request; a log that cannot be opened counts as zero.
std::size_t TlsServer::request_count() const {
  std::ifstream log(dir() / "access.log");
  std::size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  return lines;
}

}  // namespace testing_support
