#pragma once

// Test support: a small client of the agent's "api/v1" that streams both ways, as a session
// does: a streamed answer read record by record, and a chunked upload of records. It talks
// through the program's own HTTP transfer layer, below the client library's rules.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorva_cluster::testing {

struct ApiAnswer {
  long status = 0;  // 0: the request failed
  std::string error;
  std::string body;                  // the body of an answer that is not a stream
  std::vector<std::string> records;  // the payloads of a RecordIO stream
};

// POSTs a JSON call. For a 200 answer the RecordIO records are handed to `on_record` (when
// given) as they arrive; it returns false to stop reading. Connecting and each wait for data
// take at most `idle_seconds`.
ApiAnswer post_call(int port, const std::string& json,
                    const std::function<bool(const std::string&)>& on_record = nullptr,
                    long idle_seconds = 15);

// The records of an upload, produced while it runs; an empty optional ends the body.
class RecordQueue {
 public:
  void push(std::string record);
  void finish();
  std::optional<std::string> pop();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::optional<std::string>> items_;
};

// POSTs a chunked "application/recordio" body, one record per chunk, taken from `records`
// until it ends.
ApiAnswer post_records(int port, RecordQueue& records);

// Uploads `records` (RecordIO-encoded, one chunk each) as a chunked "application/recordio" body
// over a connection of its own, written out at once. With `complete` the body is ended and the
// answer's status returned (0 when none came within ten seconds); without, the connection is
// closed in the middle of the body, as a client that dies leaves it, and 0 is returned.
long upload_records(int port, const std::vector<std::string>& records, bool complete);

// The input records of a session, RecordIO-encoded.
std::string opening_record(const std::string& container_id);
std::string stdin_record(const std::string& bytes);
std::string window_record(int rows, int columns);
std::string input_heartbeat_record();

// The container-id object of a nested container.
std::string nested_container_id(const std::string& value, const std::string& parent);

// Concatenates the decoded bytes of the "DATA" records of one type ("STDOUT" or "STDERR").
std::string output_of(const std::vector<std::string>& records, const std::string& type);

}  // namespace zorva_cluster::testing
