#pragma once

// Stand-ins for the cluster, for checks of the harness's own rules: launcher scripts in a
// temporary build tree, and loopback HTTP servers that answer like a master and an agent.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/http_server.h"

namespace cli::tests {

// A build tree whose launchers are shell scripts given by the test; it is made the harness's
// build root while the object lives.
class FakeBuildTree {
 public:
  FakeBuildTree();
  ~FakeBuildTree();
  FakeBuildTree(const FakeBuildTree&) = delete;
  FakeBuildTree& operator=(const FakeBuildTree&) = delete;

  // Writes bin/zorva-{name}.sh (or src/zorva-execute for "execute") with `body`.
  void launcher(const std::string& name, const std::string& body) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string saved_root_;
};

// A master whose "slaves" and "tasks" answers are scripted: each read takes the next answer
// of its list, the last one repeating.
class FakeMaster {
 public:
  FakeMaster();
  void slaves(std::vector<std::string> answers);
  void tasks(std::vector<std::string> answers);
  void start() { server_.start(); }

  std::string address() const { return server_.address(); }
  std::string port() const { return std::to_string(server_.port()); }
  std::size_t reads(const std::string& path) const;

 private:
  struct Script {
    std::mutex mutex;
    std::vector<std::string> answers;
    std::size_t next = 0;
    std::string take();
  };
  Script slaves_, tasks_;
  testing_support::HttpServer server_;
};

// An agent whose "containers" answers are scripted the same way.
class FakeAgent {
 public:
  explicit FakeAgent(std::vector<std::string> containers);
  std::string address() const { return server_.address(); }
  // A "slaves" answer of a master that lists this agent alone.
  std::string slaves_answer() const;
  std::size_t reads() const { return server_.request_count(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
  testing_support::HttpServer server_;
};

}  // namespace cli::tests
