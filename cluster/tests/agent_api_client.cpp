#include "tests/agent_api_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <simdjson.h>

#include "transport/transfer.h"
#include "zorva/base64.h"
#include "zorva/recordio.h"

namespace zorva_cluster::testing {

namespace {

std::string api_url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/api/v1"; }

// `inner` must be a complete JSON object: it is pasted in unescaped, and the brace added here
// closes the outer one.
std::string input_message(const std::string& inner) {
  return zorva::frame_record(R"({"type": "ATTACH_CONTAINER_INPUT", "attach_container_input": )" +
                             inner + "}");
}

}  // namespace

ApiAnswer post_call(int port, const std::string& json,
                    const std::function<bool(const std::string&)>& on_record, long idle_seconds) {
  ApiAnswer answer;
  try {
    transport::Transfer transfer({.method = "POST",
                                  .url = api_url(port),
                                  .headers = {{"Content-Type", "application/json"},
                                              {"Accept", "application/recordio"},
                                              {"Message-Accept", "application/json"}},
                                  .timeout = static_cast<double>(idle_seconds),
                                  .data = json,
                                  .accept_encoding = "gzip"});
    answer.status = transfer.wait_for_headers();
    // Errors and plain JSON answers go to `body` instead; the prefix test also accepts a content
    // type with parameters after it.
    const bool stream =
        answer.status == 200 &&
        transfer.header("Content-Type").value_or("").starts_with("application/recordio");
    // One decoder sees the pieces in order, since the transport may cut them in the middle of a
    // record.
    zorva::Decoder<std::string> decoder(
        [](std::string_view payload) { return std::string(payload); });
    std::string piece;
    while (transfer.next_piece(piece)) {
      if (!stream) {
        answer.body += piece;
        continue;
      }
      for (auto& record : decoder.decode(piece)) {
        // Stored before the callback runs, so the record that makes it return false is in the
        // answer too.
        answer.records.push_back(record);
        if (on_record && !on_record(record)) return answer;
      }
    }
  } catch (const zorva::ZorvaException&) {
    answer.error = "malformed RecordIO stream";
  } catch (const transport::TransportError& e) {
    answer.error = e.what();
  }
  return answer;
}

void RecordQueue::push(std::string record) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(record));
  ready_.notify_all();
}

void RecordQueue::finish() {
  std::lock_guard lock(mutex_);
  // The end is queued behind the records pushed earlier, so they are still sent.
  items_.push_back(std::nullopt);
  ready_.notify_all();
}

std::optional<std::string> RecordQueue::pop() {
  std::unique_lock lock(mutex_);
  // Bounded: a test that forgets to finish its upload ends it after a while.
  if (!ready_.wait_for(lock, std::chrono::seconds(20), [this] { return !items_.empty(); })) {
    // The same value as the end marker, so a time-out ends the body like a normal finish.
    return std::nullopt;
  }
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

// Blocks in pop() while the queue is empty: a caller on the same thread must push its records and
// finish() first, and one that pushes during the call needs a second thread. `records` is held by
// reference and must outlive the call.
ApiAnswer post_records(int port, RecordQueue& records) {
  ApiAnswer answer;
  try {
    // A producer body: one chunk per record, no time-out (the queue ends the body after a while).
    transport::Transfer transfer(
        {.method = "POST",
         .url = api_url(port),
         .headers = {{"Content-Type", "application/recordio"},
                     {"Message-Content-Type", "application/json"},
                     {"Accept", "application/json"}},
         .data = transport::BodyProducer([&records] { return records.pop(); }),
         .accept_encoding = "gzip"});
    answer.status = transfer.wait_for_headers();
    std::string piece;
    while (transfer.next_piece(piece)) answer.body += piece;
  } catch (const transport::TransportError& e) {
    answer.error = e.what();
  }
  return answer;
}

long upload_records(int port, const std::vector<std::string>& records, bool complete) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  timeval bound{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long status = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "POST /api/v1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/recordio\r\n"
                          "Message-Content-Type: application/json\r\n"
                          "Accept: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const auto& record : records) {
      char size[20];
      // The chunk size is hexadecimal: a record of 26 bytes is preceded by "1a". An empty record
      // would give size 0, which ends a chunked body, so records must not be empty.
      std::snprintf(size, sizeof size, "%zx\r\n", record.size());
      request += size + record + "\r\n";
    }
    if (complete) request += "0\r\n\r\n";
    bool sent = true;
    for (std::size_t done = 0; sent && done < request.size();) {
      // MSG_NOSIGNAL turns a connection closed by the agent into an error here; SIGPIPE would kill
      // the test program.
      ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
      sent = n > 0;
      if (sent) done += static_cast<std::size_t>(n);
    }
    // "HTTP/1.1 200 OK": the status is the status line's second word.
    std::string head;
    while (sent && complete && head.find("\r\n") == std::string::npos) {
      char buffer[256];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    if (head.starts_with("HTTP/1.1 ") && head.find("\r\n") != std::string::npos) {
      // "HTTP/1.1 " is 9 characters long, and strtol stops at the space after the number:
      // "HTTP/1.1 200 OK" gives 200.
      status = std::strtol(head.c_str() + 9, nullptr, 10);
    }
  }
  close(fd);
  return status;
}

// `container_id` is a JSON object, such as nested_container_id() returns, not a bare id.
std::string opening_record(const std::string& container_id) {
  return input_message(R"({"type": "CONTAINER_ID", "container_id": )" + container_id + "}");
}

// Base64 lets the JSON carry arbitrary bytes. Empty `bytes` give an empty data field, which the
// tests send as the end of input.
std::string stdin_record(const std::string& bytes) {
  return input_message(
      R"({"type": "PROCESS_IO", "process_io": {"type": "DATA", "data": {"type": "STDIN", "data": ")" +
      zorva::base64_encode(bytes) + "\"}}}");
}

std::string window_record(int rows, int columns) {
  return input_message(
      R"({"type": "PROCESS_IO", "process_io": {"type": "CONTROL", "control": {"type": "TTY_INFO", )"
      R"("tty_info": {"window_size": {"rows": )" +
      std::to_string(rows) + R"(, "columns": )" + std::to_string(columns) + "}}}}}");
}

std::string input_heartbeat_record() {
  return input_message(
      R"({"type": "PROCESS_IO", "process_io": {"type": "CONTROL", "control": {"type": "HEARTBEAT", )"
      R"("heartbeat": {"interval": {"nanoseconds": 30000000000}}}}})");
}

std::string nested_container_id(const std::string& value, const std::string& parent) {
  return R"({"parent": {"value": ")" + parent + R"("}, "value": ")" + value + "\"}";
}

std::string output_of(const std::vector<std::string>& records, const std::string& type) {
  std::string bytes;
  simdjson::dom::parser parser;
  for (const auto& record : records) {
    auto parsed = parser.parse(record);
    std::string_view record_type, data_type, data;
    // A simdjson error code converts to true, so records that do not parse or lack a field are
    // skipped, as are those of another type, heartbeats among them.
    if (parsed.error() || parsed["type"].get(record_type) || record_type != "DATA") continue;
    if (parsed["data"]["type"].get(data_type) || data_type != type) continue;
    if (parsed["data"]["data"].get(data)) continue;
    bytes += zorva::base64_decode(data);
  }
  return bytes;
}

}  // namespace zorva_cluster::testing
