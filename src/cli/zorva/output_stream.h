#pragma once

// The records of a session's output stream, as the output-stream reader decodes them and the
// printer takes them from the output queue.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "zorva/recordio.h"

namespace cli::cluster {

// The data object of a DATA record: the part of it the printer uses.
struct OutputItem {
  enum class Data {
    MISSING,  // no "data" member
    EMPTY,    // a "data" member that is empty or false: "", null, 0, false, [], {}
    TEXT,     // a text: `data` holds the bytes its Base64 stands for
    OTHER,    // any other value: `data` holds its JSON type's name
  };
  bool object = true;  // false when the data object is no JSON object: `data` holds its type
  Data data_kind = Data::MISSING;
  std::string data;
  // For a TEXT whose Base64 cannot be decoded: that failure, which the printer raises in its turn
  // (`data` is then empty).
  std::exception_ptr data_error;
  std::optional<std::string> type;  // its "type", when that is a text
};

// One record of the output stream: whether its "type" is "DATA" and, if so, its data object.
struct OutputRecord {
  bool data_record = false;
  OutputItem item;
};

// Parses a record's payload as JSON (which must be UTF-8) with `reader`, re-used from record to
// record, and keeps what the session uses of it, the bytes of a DATA record decoded from Base64.
// Throws json::ParseError for a payload that is not JSON, std::runtime_error for a record that is
// not an object, and json::MissingMember ('data') for a DATA record without data.
OutputRecord read_output_record(json::Reader& reader, std::string_view payload);

// The same for a payload the caller gives up: read in place when it has SIMDJSON_PADDING bytes of
// spare capacity, and released as soon as it has been parsed, before the Base64 is decoded.
OutputRecord read_output_record(std::string&& payload);

// Unframes a session's output stream (RecordIO) and reads its records. A record that came in
// several pieces is taken over from the framer and read in place, so that while a record is read
// it is held at most twice (its text, then the parsed document) besides its decoded bytes, and
// nothing of it is kept beyond the output item.
class OutputStreamDecoder {
 public:
  // The records that `piece`, the next piece of the stream, completes, in stream order. Throws
  // ZorvaException for a framing failure and the failures of read_output_record; the records
  // already read from the piece are then dropped.
  std::vector<OutputRecord> decode(std::string_view piece);
  // The end of the stream: throws ZorvaException when it ended inside a record.
  void finish() const { framer_.finish(); }

 private:
  zorva::RecordFramer framer_{simdjson::SIMDJSON_PADDING};
  json::Reader reader_;  // for payloads that lie in one piece
};

}  // namespace cli::cluster
