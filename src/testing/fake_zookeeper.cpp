/*
 * Runs a single-threaded poll loop that accepts a client, cuts its bytes into requests, and queues
 * each reply with the time it is due. The first message of a connection is the handshake; later
 * ones are dispatched by operation and answered from a map of nodes, unless the test has set a raw
 * reply. The test's thread edits nodes, delays and raw replies under the same mutex the loop holds
 * while it builds an answer. Sending happens outside that lock, so slow or split replies do not
 * block the test.
 */
#include "testing/fake_zookeeper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zookeeper/proto.h>
#include <zookeeper/zookeeper.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

#include "testing/jute_records.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// The largest request a client may send here; a larger one ends its connection.
constexpr std::int32_t MAX_REQUEST = 1 << 20;

// The session handshake's answer: protocol version, session time-out (the one asked for),
// session id, password and the read-only flag.
std::string handshake_reply(std::string_view request) {
  // The connect request starts with a 4-byte protocol version and an 8-byte transaction id, so the
  // time-out asked for is at offset 12.
  return jute::frame(jute::handshake_answer(jute::read_int32(request, 12)));
}

// A request holds its xid at 0, its type at 4, the path's length at 8 and the path from 12. For
// "/a" the length is 2, so at least 14 bytes are needed. A negative or overlong length throws, and
// serve() then drops the client.
std::string path_of(std::string_view request) {
  const std::int32_t length = jute::read_int32(request, 8);
  if (length < 0 || 12 + static_cast<std::size_t>(length) > request.size()) {
    throw std::runtime_error("fake ZooKeeper: a request's path runs past its end");
  }
  return std::string(request.substr(12, static_cast<std::size_t>(length)));
}

}  // namespace

// One client connection: the bytes received so far and the replies waiting for their time.
class FakeZookeeper::Connection {
 public:
  Connection(int fd, std::size_t piece) : fd_(fd), piece_(piece) {
    // A client that stops reading makes send() fail after two seconds instead of blocking the only
    // serving thread, which the destructor has to join.
    timeval limit{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Turns off the merging of small writes, which would undo the splitting into pieces.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  bool greeted() const { return greeted_; }
  void greet() { greeted_ = true; }
  void close_after_replies() { closing_ = true; }

  // Reads what has arrived; false once the client has gone or sent a request too large.
  bool receive() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    // Having nothing to read yet is no error, as the call does not block; a result of 0 means the
    // client has closed its side.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n > 0) input_.append(chunk, static_cast<std::size_t>(n));
    return input_.size() < 4 || jute::read_int32(input_, 0) <= MAX_REQUEST;
  }
  // The next whole request, without its length prefix, if one has arrived.
  std::optional<std::string> next_request() {
    if (input_.size() < 4) return std::nullopt;
    const auto length = static_cast<std::size_t>(jute::read_int32(input_, 0));
    // One read may bring part of a request or several at once. With a length of 8, nothing is
    // returned until 12 bytes are there; whatever follows stays in the buffer for the next call.
    if (input_.size() < 4 + length) return std::nullopt;
    std::string request = input_.substr(4, length);
    input_.erase(0, 4 + length);
    return request;
  }
  void queue(Clock::time_point due, std::string reply) {
    replies_.push_back({due, std::move(reply)});
    // Replies due at the same time keep their order of arrival, while a ping's reply may pass
    // delayed ones: with a delay of 500 ms, a read at 0 is due at 500, and a ping at 100 goes out
    // before it.
    std::stable_sort(replies_.begin(), replies_.end(),
                     [](const Reply& a, const Reply& b) { return a.due < b.due; });
  }
  // Sends the replies that are due; false when the connection is to end.
  bool send_due(Clock::time_point now) {
    while (!replies_.empty() && replies_.front().due <= now) {
      std::string_view bytes = replies_.front().bytes;
      while (!bytes.empty()) {
        // The last piece may be shorter: 10 bytes in pieces of 4 go out as 4, 4 and 2. A send may
        // also take less than offered, so the loop advances by what was really sent.
        const std::size_t size = piece_ == 0 ? bytes.size() : std::min(piece_, bytes.size());
        const ssize_t n = ::send(fd_, bytes.data(), size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (piece_ != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      replies_.pop_front();
    }
    // A closing connection ends only when its queue is empty, so the client still gets the answer
    // to its close request.
    return !(closing_ && replies_.empty());
  }
  // How long until the next reply is due, at most `bound`.
  std::chrono::milliseconds wait(Clock::time_point now, std::chrono::milliseconds bound) const {
    if (replies_.empty()) return bound;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(replies_.front().due - now);
    // An overdue reply gives a negative rest, which becomes 0; passed to poll() as it is, a
    // negative time-out would mean waiting without limit.
    return std::clamp(left, std::chrono::milliseconds(0), bound);
  }

 private:
  struct Reply {
    Clock::time_point due;
    std::string bytes;
  };
  int fd_;
  std::size_t piece_;
  std::string input_;
  std::deque<Reply> replies_;
  bool greeted_ = false;
  bool closing_ = false;
};

FakeZookeeper::FakeZookeeper(std::chrono::milliseconds time_limit) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel picks a free one, which getsockname() reads back below.
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listen_fd_, 8)) {
    throw std::runtime_error("fake ZooKeeper: cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  const auto stop_at = Clock::now() + time_limit;
  thread_ = std::thread([this, stop_at] { serve(stop_at); });
}

FakeZookeeper::~FakeZookeeper() {
  stopping_ = true;
  // The loop polls the listening socket until it ends, so the socket is closed only after the
  // join. An idle loop notices the flag within about 20 ms.
  thread_.join();
  ::close(listen_fd_);
}

void FakeZookeeper::add(const std::string& path, const std::string& data,
                        std::optional<std::int32_t> reported_size) {
  std::lock_guard lock(mutex_);
  // For "/a/b/c" this adds "/a" and "/a/b". The search starts at 1 to pass the leading slash, and
  // try_emplace leaves existing parents with their data.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    nodes_.try_emplace(path.substr(0, slash));
  }
  // Adding a path again replaces its data and reported size but keeps its raw replies.
  Node& node = nodes_[path];
  node.data = data;
  node.reported_size = reported_size;
}

void FakeZookeeper::reply_raw(std::int32_t type, const std::string& path, RawReply reply) {
  std::lock_guard lock(mutex_);
  // This creates the node if it is missing, with empty data, so other operations on the path then
  // find it. The reply function is later called with mutex_ held and must not call this object's
  // locking members.
  nodes_[path].raw_replies[type] = std::move(reply);
}

void FakeZookeeper::delay_handshake(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  handshake_delay_ = delay;
}

void FakeZookeeper::answer_handshake(std::string frame) {
  std::lock_guard lock(mutex_);
  handshake_answer_ = std::move(frame);
}

void FakeZookeeper::delay_replies(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

// Read when a connection is accepted, so a change affects the next connection and not the current
// one.
void FakeZookeeper::split_replies(std::size_t piece) {
  std::lock_guard lock(mutex_);
  piece_ = piece;
}

int FakeZookeeper::requests(std::int32_t type) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(type);
  return found == requests_.end() ? 0 : found->second;
}

void FakeZookeeper::serve(Clock::time_point stop_at) {
  std::unique_ptr<Connection> client;
  while (!stopping_ && Clock::now() < stop_at) {
    const auto now = Clock::now();
    const auto wait =
        client ? client->wait(now, std::chrono::milliseconds(20)) : std::chrono::milliseconds(20);
    // poll() ignores a negative descriptor, so without a client only the listening socket is
    // watched.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {client ? client->fd() : -1, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(wait.count()));
    if (fds[0].revents & POLLIN) {
      // A client that connects again has given up its previous connection.
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard lock(mutex_);
        // Replacing the pointer destroys the previous connection, which closes its socket and
        // discards its unsent replies.
        client = std::make_unique<Connection>(fd, piece_);
      }
      // The second poll result belongs to the previous client, so a new round is needed before the
      // new one is read.
      continue;
    }
    if (!client) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !client->receive()) {
      client.reset();
      continue;
    }
    try {
      while (auto request = client->next_request()) {
        std::lock_guard lock(mutex_);
        const auto arrived = Clock::now();
        // The handshake has no xid or type, so it must be handled before the type is read; it is
        // not counted in requests_ either.
        if (!client->greeted()) {
          client->greet();
          client->queue(arrived + handshake_delay_,
                        handshake_answer_ ? *handshake_answer_ : handshake_reply(*request));
          continue;
        }
        const std::int32_t type = jute::read_int32(*request, 4);
        ++requests_[type];
        if (type == ZOO_CLOSE_OP) client->close_after_replies();
        // Pings skip the delay, so a client can see a live session while its reads are slow. A
        // changed delay affects requests handled from then on, as the due time is fixed here.
        client->queue(type == ZOO_PING_OP ? arrived : arrived + delay_, answer(*request));
      }
    } catch (const std::exception&) {
      client.reset();  // a request cut short: this fake drops the client
      continue;
    }
    // The clock is read again because replies queued in this round are due later than the `now`
    // taken at its start.
    if (!client->send_due(Clock::now())) client.reset();
  }
}

// Runs with mutex_ held by serve(), which the node lookups below rely on. Each reply carries the
// request's xid, by which the client matches the two.
std::string FakeZookeeper::answer(std::string_view request) {
  const std::int32_t xid = jute::read_int32(request, 0);
  const std::int32_t type = jute::read_int32(request, 4);
  switch (type) {
    case ZOO_PING_OP:
    case ZOO_CLOSE_OP:
      return jute::frame(jute::reply_header(xid));
    case ZOO_GETCHILDREN_OP:
    case ZOO_GETCHILDREN2_OP:
      return answer_children(xid, type, path_of(request));
    case ZOO_EXISTS_OP:
    case ZOO_GETDATA_OP:
      return answer_node(xid, type, path_of(request));
    default:
      // An unknown operation gets an error reply and the connection goes on.
      return jute::frame(jute::reply_header(xid, ZUNIMPLEMENTED));
  }
}

std::string FakeZookeeper::answer_children(std::int32_t xid, std::int32_t type,
                                           const std::string& path) {
  auto parent = nodes_.find(path);
  if (parent == nodes_.end()) return jute::frame(jute::reply_header(xid, ZNONODE));
  if (auto raw = parent->second.raw_replies.find(type); raw != parent->second.raw_replies.end()) {
    return raw->second(xid);
  }
  std::vector<std::string> names;
  const std::string prefix = path + "/";
  // The map is sorted, so all descendants follow the prefix and the first path without it ends the
  // scan. For "/a", the path "/a/b" gives "b", while "/a/b/c" gives "b/c" and is left out as a
  // grandchild.
  for (auto it = nodes_.upper_bound(prefix); it != nodes_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    std::string name = it->first.substr(prefix.size());
    if (name.find('/') == std::string::npos) names.push_back(std::move(name));
  }
  // A real server lists children in no particular order: so does this one.
  std::reverse(names.begin(), names.end());
  std::string body = jute::reply_header(xid) + jute::strings(names);
  if (type == ZOO_GETCHILDREN2_OP) {
    body += jute::stat(static_cast<std::int32_t>(parent->second.data.size()),
                       static_cast<std::int32_t>(names.size()));
  }
  return jute::frame(body);
}

std::string FakeZookeeper::answer_node(std::int32_t xid, std::int32_t type,
                                       const std::string& path) {
  auto found = nodes_.find(path);
  if (found == nodes_.end()) return jute::frame(jute::reply_header(xid, ZNONODE));
  const Node& node = found->second;
  // A raw reply replaces just its own operation: with one set for getData, exists still answers
  // from the node.
  if (auto raw = node.raw_replies.find(type); raw != node.raw_replies.end())
    return raw->second(xid);
  const std::string status =
      jute::stat(node.reported_size.value_or(static_cast<std::int32_t>(node.data.size())));
  if (type == ZOO_EXISTS_OP) return jute::frame(jute::reply_header(xid) + status);
  return jute::frame(jute::reply_header(xid) + jute::buffer(node.data) + status);
}

}  // namespace testing_support
