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
// The largest reply accepted from a server but a list of children: room for the largest entry
// and the reply's own fields (a reply to getData carries 88 bytes besides the data).
constexpr std::size_t MAX_ZOOKEEPER_REPLY_BYTES = MAX_ZOOKEEPER_ENTRY_BYTES + 1024;
// The largest list of children accepted. A server limits each node's data, not the number of
// its children: every child costs the list 4 bytes and its name. A ZooKeeper 3.8 server with
// 30,000 children of 52-byte names and one master's entry under a path sends their list as a
// reply of 1,680,044 bytes. This bound holds about 20 times that, or 1.4 million of the
// masters' own 20-byte names ("json.info_" and a 10-digit sequence number).
constexpr std::size_t MAX_ZOOKEEPER_CHILDREN_REPLY_BYTES = std::size_t{32} << 20;

// The big-endian integer that begins `bytes` (at least 4 of them), as the protocol writes it.
std::int32_t zookeeper_int32(std::string_view bytes);

class ReplyCheck {
 public:
  // Bytes that the client has sent on the connection, in order, in pieces of any size.
  void sent(std::string_view bytes);
  // Why a reply whose length prefix is `length` is refused, or "" when its head may be
  // received: its first HEAD_BYTES bytes, or all of it when it is shorter.
  std::string check_length(std::int32_t length) const;
  static constexpr std::size_t HEAD_BYTES = 20;  // the header and the first field's length
  // Why the reply of `length` bytes that begins with `head` is refused, or "" when the rest of
  // it may be received: the bound of its size depends on the request that it answers.
  std::string check_head(std::int32_t length, std::string_view head) const;
  // Why the whole reply `reply` (without its length prefix) is refused, or "" when the client
  // may read it; the request that it answers is then done.
  std::string check_reply(std::string_view reply);

 private:
  struct Request {
    std::int32_t xid;
    std::int32_t type;
  };
  std::string check_answer(std::string_view reply);
  // The pending request that the reply with `xid` answers, or none.
  std::deque<Request>::const_iterator answered(std::int32_t xid) const;

  // The client's own bytes: the head of the request being sent (its length, xid and type) and
  // how many bytes of its body are still to come.
  bool handshake_sent_ = false;
  std::string head_;
  std::size_t body_left_ = 0;
  std::deque<Request> pending_;
  bool handshake_answered_ = false;
};

}  // namespace cli
