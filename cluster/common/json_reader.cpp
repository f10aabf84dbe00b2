#include "common/json_reader.h"

namespace zorva_cluster {

bool JsonDocument::parse(std::string_view text, std::string* error) {
  simdjson::padded_string padded(text);
  auto result = parser_.parse(padded);
  if (result.error()) {
    *error = std::string("body is not JSON: ") + simdjson::error_message(result.error());
    return false;
  }
  root_ = result.value_unsafe();
  if (!root_.is_object()) {
    *error = "body is not a JSON object";
    return false;
  }
  return true;
}

std::optional<simdjson::dom::element> member(simdjson::dom::element object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto result = object[key];
  if (result.error()) return std::nullopt;
  return result.value_unsafe();
}

std::optional<std::string> member_string(simdjson::dom::element object, std::string_view key) {
  auto value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string().value_unsafe());
}

std::optional<int64_t> member_int(simdjson::dom::element object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_int64()) return value->get_int64().value_unsafe();
  if (value->is_uint64()) {
    uint64_t number = value->get_uint64().value_unsafe();
    if (number <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(number);
  }
  return std::nullopt;
}

std::optional<bool> member_bool(simdjson::dom::element object, std::string_view key) {
  auto value = member(object, key);
  if (!value || !value->is_bool()) return std::nullopt;
  return value->get_bool().value_unsafe();
}

std::optional<double> member_number(simdjson::dom::element object, std::string_view key) {
  auto value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get_double().value_unsafe();
}

}  // namespace zorva_cluster
