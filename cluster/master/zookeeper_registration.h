#pragma once

// Registers the master in a ZooKeeper ensemble as an ephemeral, sequential child "json.info_"
// of a path, holding its address as JSON, so that clients can find the leading master there.
// The node lives as long as the master's session.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace zorva_cluster {

struct ZooKeeperTarget {
  std::string hosts;  // "host:port[,host:port...]"
  std::string path;   // absolute, without a trailing "/"
};

// Reads "HOST:PORT[,HOST:PORT...]/PATH", optionally with "zk://" in front.
bool parse_zookeeper_target(const std::string& text, ZooKeeperTarget* target, std::string* error);

// How long the registration waits for a session before it gives up.
inline constexpr std::chrono::seconds ZOOKEEPER_SESSION_WAIT{15};

class ZooKeeperRegistration {
 public:
  ZooKeeperRegistration() = default;
  ZooKeeperRegistration(const ZooKeeperRegistration&) = delete;
  ZooKeeperRegistration& operator=(const ZooKeeperRegistration&) = delete;
  ~ZooKeeperRegistration() { stop(); }

  // Connects (waiting at most ZOOKEEPER_SESSION_WAIT) and creates the node; false with the
  // reason.
  bool start(const ZooKeeperTarget& target, const std::string& data, std::string* error);
  // Closes the session, which removes the node.
  void stop();
  const std::string& node() const { return node_; }

  // Called from the client library's thread.
  void on_state(int state);

 private:
  void* handle_ = nullptr;
  std::string node_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int state_ = 0;
};

}  // namespace zorva_cluster
