/*
 * Serves GET requests from a map of endpoint to JSON body, guarded by mutex_ so that a test can
 * add or replace answers while the server runs.
 */
#include "testing/fake_master.h"

namespace testing_support {

FakeMaster::FakeMaster() {
  server_.get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // The captured path lacks its leading slash: a GET of /master/frameworks/ looks up
    // "master/frameworks/".
    auto it = bodies_.find(req.matches[1]);
    if (it == bodies_.end()) {
      res.status = 404;
      res.set_content("no such endpoint", "text/plain");
    } else {
      res.set_content(it->second, "application/json");
    }
  });
  server_.start();
}

void FakeMaster::answer(const std::string& endpoint, std::string body) {
  std::lock_guard lock(mutex_);
  bodies_[endpoint] = std::move(body);
}

}  // namespace testing_support
