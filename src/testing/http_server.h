#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// What a test server saw of one request.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query string as sent
  httplib::Headers headers;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
};

// An HTTP server on a free loopback port that plays the master: tests script its answers
// with handlers and read back the requests it received. It stops when destroyed.
class HttpServer {
 public:
  using Handler = httplib::Server::Handler;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Handlers are registered before start().
  void get(const std::string& pattern, Handler handler);
  void start();

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:PORT"
  std::string url() const;      // "http://127.0.0.1:PORT"

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

  // Blocks a handler until release() or the given bound, so clients see a silent server.
  void stall(std::chrono::milliseconds bound);
  void release();

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<RecordedRequest> requests_;
};

}  // namespace testing_support
