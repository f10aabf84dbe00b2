/*
 * Wraps an httplib server that logs each request before routing it and can keep handlers silent on
 * demand. The constructor binds the port, get() adds handlers, and start() begins serving on a
 * background thread and returns once the server runs. mutex_ covers both the request log and the
 * released_ flag.
 */
#include "testing/http_server.h"

#include <chrono>
#include <stdexcept>

namespace testing_support {

HttpServer::HttpServer() {
  // This hook runs ahead of the routes, so requests that match no handler are recorded too.
  // Unhandled lets normal routing go on.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.target, req.headers});
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_keep_alive_max_count(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: no free port");
}

HttpServer::~HttpServer() {
  // A handler blocked in stall() would keep the server thread from finishing, so it is let go
  // before the join.
  release();
  server_.stop();
  // The thread is not joinable if start() was not called.
  if (thread_.joinable()) thread_.join();
}

void HttpServer::get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, std::move(handler));
}

void HttpServer::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("test server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string HttpServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpServer::url() const { return "http://" + address(); }

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void HttpServer::stall(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // released_ is not set back, so after one release() later stalls return at once.
  released_cv_.wait_for(lock, bound, [this] { return released_; });
}

void HttpServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

}  // namespace testing_support
