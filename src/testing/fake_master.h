#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/answer_sequence.h"
#include "testing/http_server.h"

namespace testing_support {

// A master on a loopback port that answers each endpoint ("slaves", "master/frameworks/",
// "tasks" ...) with the JSON bodies a test scripts for it, and 404 for the others. It serves
// from its construction on; the answers may change at any time.
class FakeMaster {
 public:
  FakeMaster();

  // Every read of `endpoint` gets `body`.
  void answer(const std::string& endpoint, std::string body);
  // Each read of `endpoint` gets the next of `bodies` (at least one), the last one repeating.
  void answers(const std::string& endpoint, std::vector<std::string> bodies);
  // How many requests for `endpoint` (whatever their query) the master has received.
  std::size_t reads(const std::string& endpoint) const;

  std::string address() const { return server_.address(); }
  std::string url() const { return server_.url(); }
  int port() const { return server_.port(); }
  HttpServer& server() { return server_; }

 private:
  std::mutex mutex_;
  std::map<std::string, AnswerSequence> answers_;
  HttpServer server_;
};

}  // namespace testing_support
