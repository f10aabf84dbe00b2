#pragma once

// A ZooKeeper server stand-in on 127.0.0.1 that speaks just enough of the client protocol for a
// leader lookup: the session handshake, getChildren, getChildren2, exists, getData, ping and
// close. Unlike a real server it can be told to lie: to report other sizes in a node's status,
// to answer the handshake or a node's read with bytes the test wrote (lengths that claim more than
// follows), or to answer slowly while still answering pings. It serves one connection at a time on
// its own thread and stops by itself once `time_limit` has passed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace testing_support {

class FakeZookeeper {
 public:
  // A reply written by the test for one request: given the request's xid, the whole frame to
  // send, length prefix included.
  using RawReply = std::function<std::string(std::int32_t xid)>;

  explicit FakeZookeeper(std::chrono::milliseconds time_limit = std::chrono::seconds(30));
  ~FakeZookeeper();
  FakeZookeeper(const FakeZookeeper&) = delete;
  FakeZookeeper& operator=(const FakeZookeeper&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Adds the node `path` (and its missing parents, empty) holding `data`. Its status reports
  // `reported_size` as its data length, or the true size when none is given.
  void add(const std::string& path, const std::string& data,
           std::optional<std::int32_t> reported_size = std::nullopt);
  // Answers every request of the operation `type` (ZOO_GETDATA_OP, ...) for `path`
  // with `reply` instead.
  void reply_raw(std::int32_t type, const std::string& path, RawReply reply);
  // Sends the session handshake's answer `delay` after the client's request.
  void delay_handshake(std::chrono::milliseconds delay);
  // Answers the session handshake with `frame` (length prefix included) instead.
  void answer_handshake(std::string frame);
  // Sends every reply to a request but the pings' `delay` after the request arrived.
  void delay_replies(std::chrono::milliseconds delay);
  // Sends every message (the handshake's answer included) in pieces of `piece` bytes, a
  // millisecond apart.
  void split_replies(std::size_t piece);
  // How many requests of the operation `type` have arrived.
  int requests(std::int32_t type) const;

 private:
  struct Node {
    std::string data;
    std::optional<std::int32_t> reported_size;
    std::map<std::int32_t, RawReply> raw_replies;
  };
  class Connection;

  void serve(std::chrono::steady_clock::time_point stop_at);
  // The reply to one request after the handshake (`body` without its length prefix).
  std::string answer(std::string_view body);
  std::string answer_children(std::int32_t xid, std::int32_t type, const std::string& path);
  std::string answer_node(std::int32_t xid, std::int32_t type, const std::string& path);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  std::map<std::int32_t, int> requests_;
  std::optional<std::string> handshake_answer_;
  std::chrono::milliseconds handshake_delay_{0};
  std::chrono::milliseconds delay_{0};
  std::size_t piece_ = 0;  // 0: each message in one piece
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace testing_support
