// Feeds arbitrary record payloads to the output-record reader with one re-used parser, and checks
// that what it keeps of a DATA record agrees with a fresh decoding of the same payload and of its
// Base64 text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/util/exceptions.h"
#include "cli/zorva/output_stream.h"
#include "json/access.h"
#include "zorva/base64.h"

namespace {

json::Reader& shared_reader() {
  static json::Reader reader;
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  cli::cluster::OutputRecord record;
  try {
    record = cli::cluster::read_output_record(shared_reader(), payload);
  } catch (const std::exception&) {
    return 0;  // not JSON, not an object, or a DATA record without data
  }
  json::Value fresh = json::parse(std::string(payload));
  auto type = json::find(*fresh, "type");
  std::string_view text;
  const bool is_data = type && !type->get(text) && text == "DATA";
  if (record.data_record != is_data) std::abort();
  if (!is_data) return 0;
  auto item = json::find(*fresh, "data");
  if (!item) std::abort();
  if (record.item.object != item->is_object()) std::abort();
  if (!record.item.object) return 0;
  auto bytes = json::find(*item, "data");
  if (record.item.data_kind != cli::cluster::OutputItem::Data::TEXT) return 0;
  if (!bytes || bytes->get(text)) std::abort();
  // The kept bytes are the Base64 text decoded, or its failure is kept instead.
  try {
    if (zorva::base64_decode(text) != record.item.data || record.item.data_error) std::abort();
  } catch (const zorva::Base64Error&) {
    if (!record.item.data_error || !record.item.data.empty()) std::abort();
  }
  return 0;
}
