// The unframing of a container session's output stream into output items.

#include "cli/zorva/output_stream.h"

#include <stdexcept>
#include <string>

#include "json/access.h"
#include "zorva/base64.h"

namespace cli::cluster {
namespace {

// Payloads up to this size that lie in one piece are read with the session's re-used parser;
// a larger one gets a parser of its own, so that the re-used one never keeps a large capacity.
constexpr std::size_t REUSED_PARSER_BYTES = 64 * 1024;

// What the session keeps of a parsed output record.
OutputRecord output_record_of(simdjson::dom::element record) {
  if (!record.is_object()) {
    throw std::runtime_error("record is a " + std::string(json::type_name(record)) +
                             ", not an object");
  }
  OutputRecord result;
  std::optional<simdjson::dom::element> type = json::find(record, "type");
  std::string_view text;
  if (!type || type->get(text) || text != "DATA") return result;
  result.data_record = true;
  std::optional<simdjson::dom::element> data = json::find(record, "data");
  if (!data) throw json::MissingMember("data");
  OutputItem& item = result.item;
  if (!data->is_object()) {
    item.object = false;
    item.data = json::type_name(*data);
    return result;
  }
  if (auto item_type = json::find(*data, "type"); item_type && !item_type->get(text)) {
    item.type = std::string(text);
  }
  std::optional<simdjson::dom::element> bytes = json::find(*data, "data");
  if (!bytes) {
    item.data_kind = OutputItem::Data::MISSING;
  } else if (!json::truthy(*bytes)) {
    item.data_kind = OutputItem::Data::EMPTY;
  } else if (!bytes->get(text)) {
    item.data_kind = OutputItem::Data::TEXT;
    try {
      item.data = zorva::base64_decode(text);
    } catch (const zorva::Base64Error&) {
      item.data_error = std::current_exception();
    }
  } else {
    item.data_kind = OutputItem::Data::OTHER;
    item.data = json::type_name(*bytes);
  }
  return result;
}

}  // namespace

OutputRecord read_output_record(json::Reader& reader, std::string_view payload) {
  return output_record_of(reader.parse(payload));
}

OutputRecord read_output_record(std::string&& payload) {
  const json::Value record = json::parse(std::move(payload));
  return output_record_of(*record);
}

std::vector<OutputRecord> OutputStreamDecoder::decode(std::string_view piece) {
  std::vector<OutputRecord> records;
  framer_.feed(piece, [&](zorva::RecordPayload& payload) {
    if (payload.collected != nullptr) {
      records.push_back(read_output_record(std::move(*payload.collected)));
    } else if (payload.bytes.size() <= REUSED_PARSER_BYTES) {
      records.push_back(read_output_record(reader_, payload.bytes));
    } else {
      std::string copy;
      json::reserve_padding(copy, payload.bytes.size());
      copy.assign(payload.bytes);
      records.push_back(read_output_record(std::move(copy)));
    }
  });
  return records;
}

}  // namespace cli::cluster
