/*
 * Replaces the cluster with shell scripts in a temporary directory and HTTP servers with scripted
 * answers. Constructing the tree redirects the harness's build root, which launch objects read
 * when they are built, so the tree must exist before them. The servers' handlers hand out answers
 * by a running index; a mutex guards list and index, since a test may replace the answers while
 * requests are served.
 */
#include "cli/tests/base/fake_cluster.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cli/tests/base/cli_test_case.h"
#include "cli/tests/base/temp_dir.h"

namespace cli::tests {

FakeBuildTree::FakeBuildTree()
    : root_(make_temp_directory()), saved_root_(CLITestCase::ZORVA_BUILD_DIR) {
  CLITestCase::ZORVA_BUILD_DIR = root_;
}

FakeBuildTree::~FakeBuildTree() {
  // Restoring the saved root lets nested trees unwind in reverse order. The error code keeps a
  // failed removal from throwing out of the destructor.
  CLITestCase::ZORVA_BUILD_DIR = saved_root_;
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void FakeBuildTree::launcher(const std::string& name, const std::string& body) const {
  std::filesystem::path path =
      name == "execute" ? std::filesystem::path(root_) / "src" / "zorva-execute"
                        : std::filesystem::path(root_) / "bin" / ("zorva-" + name + ".sh");
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // can run; an earlier script of that name is overwritten. The execute bit matters for
  // zorva-execute, which is started without a shell.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0700);
}

std::string FakeMaster::Script::take() {
  std::lock_guard lock(mutex);
  if (answers.empty()) return "{}";
  // With two answers the reads use index 0, 1, 1, 1 and so on. The empty case must return earlier,
  // as size() - 1 would wrap around.
  std::string answer = answers[std::min(next, answers.size() - 1)];
  ++next;
  return answer;
}

FakeMaster::FakeMaster() {
  server_.get("/slaves", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(slaves_.take(), "application/json");
  });
  server_.get("/tasks", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(tasks_.take(), "application/json");
  });
}

void FakeMaster::slaves(std::vector<std::string> answers) {
  std::lock_guard lock(slaves_.mutex);
  slaves_.answers = std::move(answers);
  slaves_.next = 0;
}

void FakeMaster::tasks(std::vector<std::string> answers) {
  std::lock_guard lock(tasks_.mutex);
  tasks_.answers = std::move(answers);
  tasks_.next = 0;
}

std::size_t FakeMaster::reads(const std::string& path) const {
  std::size_t n = 0;
  // Each exact match of the request target adds 1.
  for (const auto& request : server_.requests()) n += request.target == path;
  return n;
}

FakeAgent::FakeAgent(std::vector<std::string> containers) : answers_(std::move(containers)) {
  server_.get("/containers", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    std::string answer = answers_.empty() ? "[]" : answers_[std::min(next_, answers_.size() - 1)];
    ++next_;
    res.set_content(answer, "application/json");
  });
  // Started last, once the handler is in place; address() is then ready for slaves_answer().
  server_.start();
}

std::string FakeAgent::slaves_answer() const {
  return R"({"slaves": [{"id": "S0", "pid": "slave(1)@)" + address() + R"(", "active": true}]})";
}

}  // namespace cli::tests
