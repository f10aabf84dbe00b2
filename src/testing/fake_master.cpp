/*
 * Serves every GET through one handler that looks the path up in a map of scripted answers. The
 * mutex guards that map against the test's thread; read counts come from the server's own request
 * log.
 */
#include "testing/fake_master.h"

namespace testing_support {

FakeMaster::FakeMaster() {
  server_.get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // The key is the path without its leading slash and must match exactly, trailing slash
    // included.
    auto it = answers_.find(req.matches[1]);
    if (it == answers_.end()) {
      res.status = 404;
      res.set_content("no such endpoint", "text/plain");
    } else {
      res.set_content(it->second.next(), "application/json");
    }
  });
  server_.start();
}

void FakeMaster::answer(const std::string& endpoint, std::string body) {
  answers(endpoint, {std::move(body)});
}

void FakeMaster::answers(const std::string& endpoint, std::vector<std::string> bodies) {
  // An empty list throws here, before the lock, and leaves the earlier answers in place.
  AnswerSequence sequence(std::move(bodies));
  std::lock_guard lock(mutex_);
  // Scripting an endpoint again starts its new sequence from the first body.
  answers_.insert_or_assign(endpoint, std::move(sequence));
}

std::size_t FakeMaster::reads(const std::string& endpoint) const {
  const std::string path = "/" + endpoint;
  std::size_t n = 0;
  for (const RecordedRequest& request : server_.requests()) {
    // Without a '?' find() gives npos and substr() keeps the whole target. Requests answered with
    // 404 count too.
    n += request.target.substr(0, request.target.find('?')) == path;
  }
  return n;
}

}  // namespace testing_support
