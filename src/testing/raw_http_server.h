#pragma once

// A minimal HTTP server on 127.0.0.1 for tests that must see or shape the bytes on the wire. It
// accepts connections one after another on its own thread and hands each to the test's handler,
// which reads the raw request and writes the raw answer. Every read is bounded in time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// A one-shot signal between a test and a server handler, waited for with a bound.
class Signal {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// How a peer writes one answer: whole, or split into writes with a pause before each but the
// first, as a peer that computes its answer, or a slow network, delivers it.
enum class AnswerSplit {
  whole,           // one write
  head_then_body,  // the head (every header block, interim ones included), then the body
  trickled_body,   // the head, then the body a few bytes at a time
  trickled,        // the whole answer a few bytes at a time: cut inside lines and chunk framing
};
inline constexpr AnswerSplit ANSWER_SPLITS[] = {AnswerSplit::whole, AnswerSplit::head_then_body,
                                                AnswerSplit::trickled_body, AnswerSplit::trickled};
const char* split_name(AnswerSplit split);
// The writes of an answer made of `head` and `body` in `split`; empty writes are left out.
std::vector<std::string> split_answer(std::string_view head, std::string_view body,
                                      AnswerSplit split);

class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  // Reads until the bytes received so far contain `marker`; returns everything received. Throws
  // std::runtime_error when the peer closes first or nothing more arrives within `limit`.
  const std::string& read_until(std::string_view marker,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until at least `size` bytes have been received in all.
  const std::string& read_size(std::size_t size,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until the request head has arrived.
  const std::string& read_head() { return read_until("\r\n\r\n"); }
  void send(std::string_view bytes);
  // Sends an answer in `split` (split_answer), each write but the first after a pause of a few
  // milliseconds, so that each reaches the client on its own.
  void send_split(std::string_view head, std::string_view body, AnswerSplit split);
  const std::string& received() const { return received_; }

 private:
  const std::string& read_while(const std::function<bool()>& wanting,
                                std::chrono::milliseconds limit);
  int fd_;
  std::string received_;
};

class RawHttpServer {
 public:
  using Handler = std::function<void(RawConnection&)>;

  explicit RawHttpServer(Handler handler);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Failures raised by the handler, as text ("" when none).
  std::string handler_error() const;

 private:
  void serve();

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex error_mutex_;  // the handler's thread writes what the test reads
  std::string handler_error_;
  std::thread thread_;
};

// A loopback listener whose first connection takes about a second to be made: its accept queue
// is full when the client's first SYN arrives, so the kernel drops it and the client sends it
// again after its initial retransmission time-out (1 s). The connection is then handed to the
// handler, on the listener's own thread.
class SlowToConnectServer {
 public:
  explicit SlowToConnectServer(RawHttpServer::Handler handler);
  ~SlowToConnectServer();
  SlowToConnectServer(const SlowToConnectServer&) = delete;
  SlowToConnectServer& operator=(const SlowToConnectServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string handler_error() const {
    std::lock_guard lock(error_mutex_);
    return handler_error_;
  }

 private:
  void fail(const std::string& error);

  int listen_fd_ = -1;
  int filler_fd_ = -1;
  int port_ = 0;
  mutable std::mutex error_mutex_;  // the handler's thread writes what the test reads
  std::string handler_error_;
  std::thread thread_;
};

// `data` gzip-compressed in one stream, flushed at each boundary so that every piece can be
// decoded as soon as it arrives: the result holds one compressed piece per input piece, the last
// one carrying the stream's end.
std::vector<std::string> gzip_pieces(const std::vector<std::string>& pieces);

}  // namespace testing_support
