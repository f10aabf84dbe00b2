// RecordIO framing of the agent's streams: each record is its payload's length in decimal
// digits, a line feed, then the payload.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorva_cluster {

std::string recordio_encode(std::string_view payload);

struct RecordIOError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Collects records from pieces of a byte stream; keeps a partial record between calls. After a
// malformed length every further call fails too.
class RecordIODecoder {
 public:
  std::vector<std::string> decode(std::string_view bytes);
  // True when bytes of an unfinished record are held.
  bool has_partial() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace zorva_cluster
