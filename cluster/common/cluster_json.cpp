#include "common/cluster_json.h"

#include "json/access.h"

namespace zorva_cluster {

void write_raw(json::Writer& writer, std::string& out, std::string_view text) {
  // The writer puts what goes before a value (a separator) and then the null, which the text
  // takes the place of.
  constexpr std::string_view kNull = "null";
  writer.null();
  out.resize(out.size() - kNull.size());
  out.append(text);
}

bool JsonDocument::parse(std::string_view text, std::string* error) {
  try {
    root_ = reader_.parse(text);
  } catch (const json::ParseError& fault) {
    *error = std::string("body is not JSON: ") + fault.what();
    return false;
  }
  if (!root_.is_object()) {
    *error = "body is not a JSON object";
    return false;
  }
  return true;
}

std::optional<std::string> member_string(simdjson::dom::element object, std::string_view key) {
  auto value = json::find(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(json::as_text(*value, key));
}

std::optional<int64_t> member_int(simdjson::dom::element object, std::string_view key) {
  auto value = json::find(object, key);
  if (!value) return std::nullopt;
  if (value->is_int64()) return value->get_int64().value_unsafe();
  if (value->is_uint64()) {
    uint64_t number = value->get_uint64().value_unsafe();
    if (number <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(number);
  }
  return std::nullopt;
}

std::optional<bool> member_bool(simdjson::dom::element object, std::string_view key) {
  auto value = json::find(object, key);
  if (!value || !value->is_bool()) return std::nullopt;
  return value->get_bool().value_unsafe();
}

std::optional<double> member_number(simdjson::dom::element object, std::string_view key) {
  auto value = json::find(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get_double().value_unsafe();
}

}  // namespace zorva_cluster
