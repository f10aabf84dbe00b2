// Reading request bodies: a parsed JSON document and typed member look-ups that report what is
// missing, so that a malformed request gets a 4xx answer with a message.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva_cluster {

class JsonDocument {
 public:
  // False (and the reason in `error`) when `text` is not a JSON object.
  bool parse(std::string_view text, std::string* error);
  simdjson::dom::element root() const { return root_; }

 private:
  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
};

std::optional<simdjson::dom::element> member(simdjson::dom::element object, std::string_view key);
std::optional<std::string> member_string(simdjson::dom::element object, std::string_view key);
std::optional<int64_t> member_int(simdjson::dom::element object, std::string_view key);
std::optional<bool> member_bool(simdjson::dom::element object, std::string_view key);
std::optional<double> member_number(simdjson::dom::element object, std::string_view key);

}  // namespace zorva_cluster
