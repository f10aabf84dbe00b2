#include "cli/util/zookeeper_reply_check.h"

#include <zookeeper/proto.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace cli {

namespace {

// The xids of the messages that answer no request of the client's own numbering.
constexpr std::int32_t WATCH_EVENT_XID = -1;

constexpr std::size_t REPLY_HEADER_BYTES = 16;  // xid, zxid, error code
constexpr std::size_t STAT_BYTES = 68;          // a node's status record
// The answer to the session handshake: protocol version, session time-out, session id, a
// password of 16 bytes and, from servers that send it, the read-only flag.
constexpr std::int32_t HANDSHAKE_BYTES = 36;
constexpr std::int32_t PASSWORD_BYTES = 16;

enum class Field {
  INT,    // a 32-bit integer
  STAT,   // a node's status
  DATA,   // a length, then that many bytes; -1 for none
  TEXT,   // a length, then that many bytes
  NAMES,  // a count, then that many texts
};

struct Part {
  Field field;
  const char* name;
};

// The records that the client decodes from a successful reply, by operation.
struct Operation {
  std::int32_t type;
  const char* name;
  std::vector<Part> parts;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> known = {
      {ZOO_CREATE_OP, "create", {{Field::TEXT, "its path"}}},
      {ZOO_DELETE_OP, "delete", {}},
      {ZOO_EXISTS_OP, "exists", {{Field::STAT, "its status"}}},
      {ZOO_GETDATA_OP, "getData", {{Field::DATA, "its data"}, {Field::STAT, "its status"}}},
      {ZOO_GETCHILDREN_OP, "getChildren", {{Field::NAMES, "its list of names"}}},
      {ZOO_GETCHILDREN2_OP,
       "getChildren2",
       {{Field::NAMES, "its list of names"}, {Field::STAT, "its status"}}},
      {ZOO_PING_OP, "ping", {}},
      {ZOO_CLOSE_OP, "close", {}},
      {ZOO_SETAUTH_OP, "setAuth", {}},
      {ZOO_SETWATCHES_OP, "setWatches", {}},
  };
  return known;
}

const std::vector<Part>& watch_event() {
  static const std::vector<Part> parts = {
      {Field::INT, "its type"}, {Field::INT, "its state"}, {Field::TEXT, "its path"}};
  return parts;
}

// Walks the fields of a record; each step gives the reason why the record is malformed, or "".
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

  std::string check(const std::vector<Part>& parts) {
    for (const Part& part : parts) {
      if (std::string reason = check(part); !reason.empty()) return reason;
    }
    return {};
  }

 private:
  std::string check(const Part& part) {
    switch (part.field) {
      case Field::INT:
        return skip(4, part.name);
      case Field::STAT:
        return skip(STAT_BYTES, part.name);
      case Field::DATA:
        return bytes(part.name, -1);
      case Field::TEXT:
        return bytes(part.name, 0);
      case Field::NAMES:
        return names(part.name);
    }
    return {};
  }

  std::string skip(std::size_t size, const std::string& name) {
    if (rest_.size() < size) {
      return name + " needs " + std::to_string(size) + " bytes where " +
             std::to_string(rest_.size()) + " remain";
    }
    rest_.remove_prefix(size);
    return {};
  }

  // A length of at least `lowest`, then that many bytes.
  std::string bytes(const std::string& name, std::int32_t lowest) {
    std::int32_t length = 0;
    if (std::string reason = number(name, length); !reason.empty()) return reason;
    if (length < lowest) return name + " has the length " + std::to_string(length);
    return length > 0 ? skip(static_cast<std::size_t>(length), name) : std::string();
  }

  std::string names(const std::string& name) {
    std::int32_t count = 0;
    if (std::string reason = number(name, count); !reason.empty()) return reason;
    if (count < 0) return name + " has the count " + std::to_string(count);
    // Every name takes at least its length's 4 bytes: the walk ends with the reply.
    for (std::int32_t i = 0; i < count; ++i) {
      if (std::string reason = bytes("a name", 0); !reason.empty()) return reason;
    }
    return {};
  }

  std::string number(const std::string& name, std::int32_t& value) {
    if (rest_.size() < 4) return skip(4, name);
    value = zookeeper_int32(rest_);
    rest_.remove_prefix(4);
    return {};
  }

  std::string_view rest_;
};

const Operation* find_operation(std::int32_t type) {
  for (const Operation& operation : operations()) {
    if (operation.type == type) return &operation;
  }
  return nullptr;
}

}  // namespace

std::int32_t zookeeper_int32(std::string_view bytes) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits = bits << 8 | static_cast<unsigned char>(bytes[i]);
  return static_cast<std::int32_t>(bits);
}

void ReplyCheck::sent(std::string_view bytes) {
  while (!bytes.empty()) {
    if (body_left_ > 0) {
      const std::size_t skipped = std::min(body_left_, bytes.size());
      body_left_ -= skipped;
      bytes.remove_prefix(skipped);
      continue;
    }
    // The session's request has no header: its length is all there is to read.
    const std::size_t head_size = handshake_sent_ ? 12 : 4;
    const std::size_t taken = std::min(head_size - head_.size(), bytes.size());
    head_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (head_.size() < head_size) return;
    const std::int32_t length = zookeeper_int32(head_);
    if (!handshake_sent_) {
      handshake_sent_ = true;
      body_left_ = static_cast<std::size_t>(std::max(length, 0));
    } else {
      pending_.push_back({zookeeper_int32(head_.substr(4)), zookeeper_int32(head_.substr(8))});
      body_left_ = static_cast<std::size_t>(std::max(length - 8, 0));
    }
    head_.clear();
  }
}

std::string ReplyCheck::check_length(std::int32_t length) const {
  if (!handshake_answered_) {
    if (length == HANDSHAKE_BYTES || length == HANDSHAKE_BYTES + 1) return {};
    return "the server's answer to the session handshake is malformed: it is " +
           std::to_string(length) + " bytes long where 36 or 37 are expected";
  }
  if (length < static_cast<std::int32_t>(REPLY_HEADER_BYTES)) {
    return "the server sent a reply of " + std::to_string(length) +
           " bytes, too short for its header";
  }
  return {};
}

std::string ReplyCheck::check_head(std::int32_t length, std::string_view head) const {
  if (!handshake_answered_) return {};
  const std::int32_t xid = zookeeper_int32(head);
  std::size_t bound = MAX_ZOOKEEPER_REPLY_BYTES;
  if (xid != WATCH_EVENT_XID) {
    auto request = answered(xid);
    if (request == pending_.end()) return "the server sent a reply to no request";
    const bool failed = zookeeper_int32(head.substr(12)) != 0;
    const std::int32_t type = request->type;
    if (!failed && (type == ZOO_GETCHILDREN_OP || type == ZOO_GETCHILDREN2_OP)) {
      bound = MAX_ZOOKEEPER_CHILDREN_REPLY_BYTES;
    }
    // A reply that carries more data than an entry is read with tells the node's size.
    if (!failed && type == ZOO_GETDATA_OP && head.size() == HEAD_BYTES) {
      const std::int32_t data = zookeeper_int32(head.substr(REPLY_HEADER_BYTES));
      if (data > 0 && static_cast<std::size_t>(data) > MAX_ZOOKEEPER_ENTRY_BYTES &&
          static_cast<std::size_t>(length) >=
              HEAD_BYTES + static_cast<std::size_t>(data) + STAT_BYTES) {
        return "the node holds " + std::to_string(data) + " bytes, more than the " +
               std::to_string(MAX_ZOOKEEPER_ENTRY_BYTES) + " that are read";
      }
    }
  }
  if (static_cast<std::size_t>(length) > bound) {
    return "the server sent a reply of " + std::to_string(length) + " bytes, more than the " +
           std::to_string(bound) + " accepted";
  }
  return {};
}

std::deque<ReplyCheck::Request>::const_iterator ReplyCheck::answered(std::int32_t xid) const {
  // The client answers its own requests in the order sent (and gives up on a reply to none);
  // the special ones, pings among them, carry negative xids and may come back at any time.
  auto request = std::find_if(pending_.begin(), pending_.end(), [&](const Request& pending) {
    return xid < 0 ? pending.xid == xid : pending.xid >= 0;
  });
  return request != pending_.end() && request->xid == xid ? request : pending_.end();
}

std::string ReplyCheck::check_reply(std::string_view reply) {
  const auto length = static_cast<std::int32_t>(reply.size());
  if (std::string reason = check_length(length); !reason.empty()) return reason;
  if (std::string reason = check_head(length, reply.substr(0, HEAD_BYTES)); !reason.empty()) {
    return reason;
  }
  if (handshake_answered_) return check_answer(reply);
  handshake_answered_ = true;
  const std::int32_t password = zookeeper_int32(reply.substr(16));
  if (password == PASSWORD_BYTES) return {};
  return "the server's answer to the session handshake is malformed: its password has the "
         "length " +
         std::to_string(password) + " where 16 is expected";
}

std::string ReplyCheck::check_answer(std::string_view reply) {
  const std::int32_t xid = zookeeper_int32(reply);
  const std::int32_t error = zookeeper_int32(reply.substr(12));
  FieldReader fields(reply.substr(REPLY_HEADER_BYTES));
  if (xid == WATCH_EVENT_XID) {
    std::string reason = fields.check(watch_event());
    return reason.empty() ? reason : "the server's watch event is malformed: " + reason;
  }
  auto request = answered(xid);
  if (request == pending_.end()) return "the server sent a reply to no request";
  const std::int32_t type = request->type;
  pending_.erase(request);
  // The client reads nothing but the header of a failed request's reply.
  if (error != 0) return {};
  const Operation* operation = find_operation(type);
  if (operation == nullptr) {
    return "the server answered a request that this client does not check (operation " +
           std::to_string(type) + ")";
  }
  std::string reason = fields.check(operation->parts);
  if (reason.empty()) return reason;
  return "the server's reply to " + std::string(operation->name) + " is malformed: " + reason;
}

}  // namespace cli
