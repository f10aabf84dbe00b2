#pragma once

#include <map>
#include <mutex>
#include <string>

#include "testing/http_server.h"

namespace testing_support {

// A master on a loopback port that answers each endpoint ("slaves", "master/frameworks/",
// "tasks" ...) with the JSON body a test gives it, and 404 for the others.
class FakeMaster {
 public:
  FakeMaster();

  void answer(const std::string& endpoint, std::string body);
  std::string address() const { return server_.address(); }
  std::string url() const { return server_.url(); }
  HttpServer& server() { return server_; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  HttpServer server_;
};

}  // namespace testing_support
