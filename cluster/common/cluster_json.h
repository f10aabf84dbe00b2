#pragma once

// How the cluster programs write and read JSON with the project's JSON library: the layout of
// the texts they write, already written values put into a text, and request bodies read with
// typed member look-ups that give nothing for a member that is missing or of another type, so
// that a malformed request gets a 4xx answer naming what it needs.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"

namespace zorva_cluster {

// Compact, with text outside ASCII kept as the UTF-8 it came in.
inline constexpr json::Style kJsonStyle{0, false};

// Writes `text`, one JSON value written before, at the place of the next value of `writer`,
// which writes into `out`.
void write_raw(json::Writer& writer, std::string& out, std::string_view text);

class JsonDocument {
 public:
  // False (and the reason in `error`) when `text` is not a JSON object.
  bool parse(std::string_view text, std::string* error);
  simdjson::dom::element root() const { return root_; }

 private:
  json::Reader reader_;
  simdjson::dom::element root_;
};

std::optional<std::string> member_string(simdjson::dom::element object, std::string_view key);
std::optional<int64_t> member_int(simdjson::dom::element object, std::string_view key);
std::optional<bool> member_bool(simdjson::dom::element object, std::string_view key);
std::optional<double> member_number(simdjson::dom::element object, std::string_view key);

}  // namespace zorva_cluster
