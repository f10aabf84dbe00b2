#include "common/cluster_json.h"

namespace zorva_cluster {

void write_raw(json::Writer& writer, std::string& out, std::string_view text) {
  // The writer puts what goes before a value (a separator) and then the null, which the text
  // takes the place of.
  constexpr std::string_view NULL_TEXT = "null";
  writer.null();
  out.resize(out.size() - NULL_TEXT.size());
  out.append(text);
}

std::optional<json::Value> parse_object(std::string_view text, std::string* error) {
  std::optional<json::Value> body;
  try {
    body = json::parse_copy(text);
  } catch (const json::ParseError& fault) {
    *error = std::string("body is not JSON: ") + fault.what();
    return std::nullopt;
  }
  if (!(**body).is_object()) {
    *error = "body is not a JSON object";
    return std::nullopt;
  }
  return body;
}

}  // namespace zorva_cluster
