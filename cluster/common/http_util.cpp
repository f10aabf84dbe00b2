#include "common/http_util.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zorva_cluster {

HttpReply post_json(const Address& to, const std::string& path, const std::string& body,
                    int timeout_seconds) {
  httplib::Client client(to.host, to.port);
  client.set_connection_timeout(timeout_seconds, 0);
  client.set_read_timeout(timeout_seconds, 0);
  client.set_write_timeout(timeout_seconds, 0);
  HttpReply reply;
  auto result = client.Post(path, body, "application/json");
  if (!result) {
    reply.error = httplib::to_string(result.error());
    return reply;
  }
  reply.status = result->status;
  reply.body = result->body;
  return reply;
}

void configure_server(httplib::Server& server, size_t threads) {
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_read_timeout(300, 0);
  server.set_write_timeout(60, 0);
  server.set_keep_alive_timeout(5);
  server.set_payload_max_length(64u << 20);
  // Unknown paths and methods get a message too.
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.body.empty() && res.status == 404) {
      res.set_content("No endpoint '" + req.path + "' for " + req.method, "text/plain");
    }
  });
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let a second
  // program share a port that is in use instead of failing.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

bool bind_server(httplib::Server& server, const std::string& ip, int port, std::string* error) {
  errno = 0;
  if (server.bind_to_port(ip, port)) return true;
  int saved = errno;
  *error = "cannot listen on " + ip + ":" + std::to_string(port) +
           (saved ? std::string(": ") + std::strerror(saved) : std::string());
  return false;
}

void serve_json(httplib::Response& res, std::shared_ptr<const std::string> text) {
  size_t length = text->size();
  res.set_content_provider(
      length, "application/json",
      [text](size_t offset, size_t want, httplib::DataSink& sink) {
        sink.write(text->data() + offset, std::min(want, text->size() - offset));
        return true;
      },
      nullptr);
}

void serve_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message, "text/plain");
}

}  // namespace zorva_cluster
