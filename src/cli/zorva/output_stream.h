#pragma once

// The records of a session's output stream, as the output-stream reader decodes them and the
// printer takes them from the output queue.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace cli::zorva {

// The data object of a DATA record: the part of it the printer uses.
struct OutputItem {
  enum class Data {
    MISSING,  // no "data" member
    EMPTY,    // a "data" member that is empty or false: "", null, 0, false, [], {}
    TEXT,     // a text: `data` holds it (Base64)
    OTHER,    // any other value: `data` holds its JSON type's name
  };
  bool object = true;  // false when the data object is no JSON object: `data` holds its type
  Data data_kind = Data::MISSING;
  std::string data;
  std::optional<std::string> type;  // its "type", when that is a text
};

// One record of the output stream: whether its "type" is "DATA" and, if so, its data object.
struct OutputRecord {
  bool data_record = false;
  OutputItem item;
};

// The deserialising function of the session's RecordIO decoder: parses a record's payload as
// JSON (which must be UTF-8) with `reader`, re-used from record to record, and keeps what the
// session uses of it. Throws json::ParseError for a payload that is not JSON, std::runtime_error
// for a record that is not an object, and json::MissingMember ('data') for a DATA record without
// data.
OutputRecord read_output_record(json::Reader& reader, std::string_view payload);

}  // namespace cli::zorva
