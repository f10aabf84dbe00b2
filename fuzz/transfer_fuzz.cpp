// Serves the input as an HTTP answer from a loopback peer and reads it with the transfer layer
// twice: written whole and handed to a sink, then in the writes the input chooses and read as it
// chooses (pulled piece by piece, or handed to a sink, or refused once the headers are in). Neither
// read may crash or hang (the peer ends its answer at once, so no read may time out), and they
// must agree: both fail, with the same status known (none when the head did not come whole) and
// one body a prefix of the other, or both succeed with the same status, redirect target and body.
// A redirect's body is never delivered, and no body byte comes before the sink has been chosen.
// Which kind of failure is not compared: libcurl reports a broken answer with codes that depend
// on where its reads fall (a malformed chunk as a receive error, one cut short as a partial body,
// a malformed trailer as a bad argument). For an answer whose first head is not made of clean
// lines, libcurl's verdict itself may depend on the reads: there only the bodies are compared.
//
// Input: a mode byte, a count of writes N (at most 15), N sizes of one byte each, then the answer;
// the writes take the sizes in turn and the last takes what is left.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/transfer.h"

namespace {

enum class Read { pulled, sunk, refused };

// A listener on a free port of 127.0.0.1, made once.
int listener(int& port) {
  static int fd = -1;
  static int bound_port = 0;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
      std::abort();
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound_port = ntohs(address.sin_port);
  }
  port = bound_port;
  return fd;
}

bool readable(int fd, int milliseconds) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, milliseconds) > 0;
}

// Takes one connection, reads the request head, writes `writes` with a short pause between them
// and closes. Every wait is bounded; a client that has left makes the writes fail, which is fine.
void serve(int listen_fd, const std::vector<std::string>& writes) {
  if (!readable(listen_fd, 2000)) return;
  const int fd = ::accept(listen_fd, nullptr, nullptr);
  if (fd < 0) return;
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && readable(fd, 2000)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (::send(fd, writes[i].data(), writes[i].size(), MSG_NOSIGNAL) < 0) break;
  }
  ::close(fd);
}

struct Outcome {
  bool failed = false;
  int status = 0;
  std::optional<std::string> redirect;
  std::string body;
};

struct Sink : transport::PieceSink {
  void write(std::string_view piece) override {
    if (!chosen) std::abort();  // a body byte before the sink was chosen
    body.append(piece);
  }
  bool chosen = false;
  std::string body;
};

Outcome read(const std::vector<std::string>& writes, Read how) {
  int port = 0;
  const int listen_fd = listener(port);
  std::thread peer([&] { serve(listen_fd, writes); });
  Outcome outcome;
  Sink sink;
  int choices = 0;
  transport::Transfer transfer({.url = "http://127.0.0.1:" + std::to_string(port) + "/x",
                                .timeout = 3,
                                .max_header_bytes = 512});
  try {
    if (how == Read::pulled) {
      transfer.wait_for_headers();
      std::string piece;
      while (transfer.next_piece(piece)) outcome.body += piece;
    } else {
      transfer.exchange([&](const transport::Transfer&) -> transport::PieceSink* {
        ++choices;
        sink.chosen = true;
        return how == Read::sunk ? &sink : nullptr;
      });
    }
  } catch (const transport::TimeoutError&) {
    std::abort();  // the peer ends every answer at once: a time-out is a transfer that stopped
  } catch (const transport::TransportError&) {
    outcome.failed = true;
  }
  // Known once the final header block is in, whatever happened to the body.
  outcome.status = transfer.status();
  outcome.redirect = transfer.redirect_url();
  peer.join();
  outcome.body += sink.body;
  if (choices > 1) std::abort();
  if (outcome.redirect) {
    // Known from the headers of a followed status, with its body never read.
    if (!transport::is_followed_redirect(outcome.status) || !outcome.body.empty() || choices != 0) {
      std::abort();
    }
  }
  if (!outcome.failed && (outcome.status < 200 || outcome.status > 999)) std::abort();
  if (how != Read::pulled && (choices == 1) != (outcome.status != 0 && !outcome.redirect)) {
    std::abort();  // the sink is chosen once for every answer whose headers came, but a redirect
  }
  return outcome;
}

// Whether a NUL byte comes before the last empty line, in a head (interim ones included) or what
// libcurl may take for one. libcurl reads such a head differently depending on where the reads
// fall: it fails it ("Nul byte in header", or as no HTTP at all), or drops the line that starts
// with the NUL and goes on, or drops everything after it and ends without an error. The transfer
// never sees the bytes dropped, so for such answers the two reads need not agree.
bool nul_in_a_head(std::string_view answer) {
  // An empty line: a line end followed by another ("\n\n" or "\n\r\n"). With none, all of it is
  // head.
  std::size_t end = std::string_view::npos;
  for (std::size_t at = 0; at + 1 < answer.size(); ++at) {
    if (answer[at] == '\n' &&
        (answer.substr(at + 1, 1) == "\n" || answer.substr(at + 1, 2) == "\r\n")) {
      end = at;
    }
  }
  return answer.substr(0, end).find('\0') != std::string_view::npos;
}

// Whether the first head (up to its empty line) is lines that end in CR LF, with no other control
// character than tab.
bool clean_head(std::string_view answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view head = answer.substr(0, end + 2);
  for (std::size_t at = 0; at < head.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(head[at]);
    if (c == '\r' && head.substr(at, 2) == "\r\n") {
      ++at;
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return false;
    }
  }
  return true;
}

bool is_prefix(const std::string& a, const std::string& b) {
  return a.size() <= b.size() && b.compare(0, a.size(), a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Read how = static_cast<Read>(data[0] % 3);
  const std::size_t count = data[1] % 16;
  if (size < 2 + count) return 0;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);
  if (answer.empty()) return 0;
  std::vector<std::string> writes;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < answer.size(); ++i) {
    const std::size_t length = std::max<std::size_t>(1, data[2 + i]);
    writes.emplace_back(answer.substr(at, length));
    at += writes.back().size();
  }
  if (at < answer.size()) writes.emplace_back(answer.substr(at));

  const Outcome whole = read({std::string(answer)}, how == Read::refused ? how : Read::sunk);
  const Outcome split = read(writes, how);
  if (nul_in_a_head(answer)) return 0;
  if (!is_prefix(whole.body, split.body) && !is_prefix(split.body, whole.body)) std::abort();
  if (!clean_head(answer)) return 0;
  if (whole.failed != split.failed || whole.status != split.status) std::abort();
  if (!whole.failed && (whole.redirect != split.redirect || whole.body != split.body)) {
    std::abort();
  }
  return 0;
}
