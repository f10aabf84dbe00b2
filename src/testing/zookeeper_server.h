#pragma once

#include <memory>
#include <string>

#include "testing/server_process.h"
#include "testing/temp_dir.h"

namespace testing_support {

// A real ZooKeeper server (the Debian package's) on a free loopback port with a private data
// directory, stopped when destroyed.
class ZookeeperServer {
 public:
  // Why the server cannot run here (no java, no ZooKeeper jars), or empty when it can.
  static std::string unavailable_reason();

  ZookeeperServer();
  ~ZookeeperServer();

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Creates the node `path` (and its missing parents, empty) holding `data`.
  void create(const std::string& path, const std::string& data);
  void stop();

 private:
  TempDir dir_;
  std::filesystem::path dir() const { return dir_.path(); }
  int port_ = 0;
  std::unique_ptr<ServerProcess> java_;
};

}  // namespace testing_support
