#include "cli/util/zookeeper_reply_guard.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "cli/util/zookeeper_reply_check.h"

namespace cli {

namespace {

// One connection of the client: the check that follows it and the reply being received.
struct GuardedConnection {
  ReplyCheck check;
  std::string reply;       // length prefix included
  std::size_t length = 0;  // of the whole reply, once its prefix is in
  std::size_t head = 0;    // of its prefix and head, once its prefix is in
  std::size_t served = 0;  // bytes of a checked reply that the client has read
  bool head_checked = false;
  bool checked = false;
  bool refused = false;
};

// The buffer kept for the next reply once one has been read.
constexpr std::size_t KEPT_CAPACITY = 64 * 1024;

// Held across each guarded call, the system call included: a request is noted before a reply
// to it can be read. The client's socket is non-blocking, so no call waits with it held.
std::mutex guard_mutex;
// The report of the RefusalWatch alive, if any.
const std::function<void(const std::string&)>* current_report = nullptr;

std::map<int, std::unique_ptr<GuardedConnection>>& connections() {
  static std::map<int, std::unique_ptr<GuardedConnection>> open;
  return open;
}

ssize_t refuse(GuardedConnection& connection, const std::string& reason) {
  connection.refused = true;
  connection.reply.clear();
  connection.reply.shrink_to_fit();
  if (current_report != nullptr) (*current_report)(reason);
  errno = EBADMSG;
  return -1;
}

// Reads what has arrived of the reply being received, never past its end: its length prefix,
// then its head, whose check bounds the rest, then the rest. Returns 1 once the reply is whole
// and checked, -1 with errno EAGAIN while it is not, and the system's result when the read
// fails or the server has closed the connection.
ssize_t receive_reply(int fd, GuardedConnection& connection, int flags) {
  char chunk[65536];
  while (!connection.checked) {
    const std::size_t have = connection.reply.size();
    const std::string_view body =
        std::string_view(connection.reply).substr(std::min<std::size_t>(have, 4));
    if (have >= 4 && !connection.head_checked && have == connection.head) {
      std::string reason =
          connection.check.check_head(static_cast<std::int32_t>(connection.length - 4), body);
      if (!reason.empty()) return refuse(connection, reason);
      connection.head_checked = true;
    }
    const std::size_t want = have < 4                   ? 4 - have
                             : !connection.head_checked ? connection.head - have
                                                        : connection.length - have;
    if (want == 0) {
      std::string reason = connection.check.check_reply(body);
      if (!reason.empty()) return refuse(connection, reason);
      connection.checked = true;
      break;
    }
    const ssize_t got = ::recv(fd, chunk, std::min(want, sizeof chunk), flags);
    if (got <= 0) return got;
    connection.reply.append(chunk, static_cast<std::size_t>(got));
    if (have < 4 && connection.reply.size() == 4) {
      const std::int32_t length = zookeeper_int32(connection.reply);
      std::string reason = connection.check.check_length(length);
      if (!reason.empty()) return refuse(connection, reason);
      connection.length = 4 + static_cast<std::size_t>(length);
      connection.head = 4 + std::min(static_cast<std::size_t>(length), cli::ReplyCheck::HEAD_BYTES);
    }
  }
  return 1;
}

}  // namespace

RefusalWatch::RefusalWatch(std::function<void(const std::string&)> report)
    : report_(std::move(report)) {
  std::lock_guard lock(guard_mutex);
  previous_ = current_report;
  current_report = &report_;
}

RefusalWatch::~RefusalWatch() {
  std::lock_guard lock(guard_mutex);
  current_report = previous_;
}

}  // namespace cli

using cli::connections;
using cli::guard_mutex;

extern "C" int zorva_zookeeper_connect(int fd, const sockaddr* address, socklen_t length) {
  std::lock_guard lock(guard_mutex);
  connections()[fd] = std::make_unique<cli::GuardedConnection>();
  return ::connect(fd, address, length);
}

extern "C" int zorva_zookeeper_close(int fd) {
  std::lock_guard lock(guard_mutex);
  connections().erase(fd);
  return ::close(fd);
}

extern "C" ssize_t zorva_zookeeper_send(int fd, const void* bytes, size_t length, int flags) {
  std::lock_guard lock(guard_mutex);
  const ssize_t sent = ::send(fd, bytes, length, flags);
  auto found = connections().find(fd);
  if (sent > 0 && found != connections().end()) {
    found->second->check.sent(
        std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(sent)));
  }
  return sent;
}

extern "C" ssize_t zorva_zookeeper_recv(int fd, void* bytes, size_t length, int flags) {
  std::lock_guard lock(guard_mutex);
  auto found = connections().find(fd);
  if (found == connections().end()) return ::recv(fd, bytes, length, flags);
  cli::GuardedConnection& connection = *found->second;
  if (connection.refused) {
    errno = EBADMSG;
    return -1;
  }
  if (!connection.checked) {
    const ssize_t received = cli::receive_reply(fd, connection, flags);
    if (received <= 0) return received;
    if (!connection.checked) {
      errno = EAGAIN;
      return -1;
    }
  }
  const std::size_t served = std::min(length, connection.reply.size() - connection.served);
  std::memcpy(bytes, connection.reply.data() + connection.served, served);
  connection.served += served;
  if (connection.served == connection.reply.size()) {
    // The client holds its own copy now: a large reply is not kept twice while it is decoded.
    connection.reply.clear();
    if (connection.reply.capacity() > cli::KEPT_CAPACITY) connection.reply.shrink_to_fit();
    connection.length = connection.head = connection.served = 0;
    connection.head_checked = connection.checked = false;
  }
  return static_cast<ssize_t>(served);
}
