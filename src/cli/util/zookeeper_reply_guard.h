#pragma once

// The shell links a copy of the ZooKeeper C client whose socket calls (connect, send, recv and
// close) are renamed to the functions of zookeeper_reply_guard.cpp (see src/cli/CMakeLists.txt).
// They pass every call on to the system, and follow each connection that the client opens with
// a ReplyCheck: a reply reaches the client only once it has arrived whole and passed its check.
// A refused reply fails the client's read (EBADMSG), so the client drops the connection, and is
// reported to the RefusalWatch alive at that time. The client's connections are non-blocking; a
// blocking one (the client's probe for read-write servers, made only when read-only sessions
// are allowed, which the lookup does not allow) would hold the guard while a reply arrives.

#include <sys/socket.h>
#include <sys/types.h>

#include <functional>
#include <string>

// The calls that the client's copy makes in place of the system's.
extern "C" {
int zorva_zookeeper_connect(int fd, const sockaddr* address, socklen_t length);
int zorva_zookeeper_close(int fd);
ssize_t zorva_zookeeper_send(int fd, const void* bytes, size_t length, int flags);
ssize_t zorva_zookeeper_recv(int fd, void* bytes, size_t length, int flags);
}

namespace cli {

// While it lives, the reason of every reply that the guard refuses is given to `report`, on the
// client's own thread. One lookup at a time: a newer watch replaces an older one until it goes.
class RefusalWatch {
 public:
  explicit RefusalWatch(std::function<void(const std::string& reason)> report);
  ~RefusalWatch();
  RefusalWatch(const RefusalWatch&) = delete;
  RefusalWatch& operator=(const RefusalWatch&) = delete;

 private:
  std::function<void(const std::string&)> report_;
  const std::function<void(const std::string&)>* previous_;
};

}  // namespace cli
