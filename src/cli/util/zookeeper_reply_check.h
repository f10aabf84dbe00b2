#pragma once

// The ZooKeeper C client decodes every reply of its server trusting the lengths in it: a data
// length past the reply's end makes it copy from an unset pointer, a count of names past the end
// leaves null names in the list it hands over. ReplyCheck follows one connection of the client,
// the requests it sends and the replies it is about to read, and checks each reply against the
// record that the client decodes for it before the client sees a byte of it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace cli {

// The most data a master's entry is read with: ZooKeeper's own default limit for the data of a
// node. A larger entry fails the lookup.
constexpr std::size_t MAX_ZOOKEEPER_ENTRY_BYTES = std::size_t{1} << 20;
// The largest reply accepted from a server: room for the largest entry and the reply's own
// fields (a reply to getData carries 88 bytes besides the data).
constexpr std::size_t MAX_ZOOKEEPER_REPLY_BYTES = MAX_ZOOKEEPER_ENTRY_BYTES + 1024;

// The big-endian integer that begins `bytes` (at least 4 of them), as the protocol writes it.
std::int32_t zookeeper_int32(std::string_view bytes);

class ReplyCheck {
 public:
  // Bytes that the client has sent on the connection, in order, in pieces of any size.
  void sent(std::string_view bytes);
  // Why a reply whose length prefix is `length` is refused, or "" when it may be received.
  std::string check_length(std::int32_t length) const;
  // Why the whole reply `reply` (without its length prefix) is refused, or "" when the client
  // may read it; the request that it answers is then done.
  std::string check_reply(std::string_view reply);

 private:
  struct Request {
    std::int32_t xid;
    std::int32_t type;
  };
  std::string check_answer(std::string_view reply);

  // The client's own bytes: the head of the request being sent (its length, xid and type) and
  // how many bytes of its body are still to come.
  bool handshake_sent_ = false;
  std::string head_;
  std::size_t body_left_ = 0;
  std::deque<Request> pending_;
  bool handshake_answered_ = false;
};

}  // namespace cli
