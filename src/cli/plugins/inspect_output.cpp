#include "cli/plugins/inspect_output.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "cli/util/output.h"
#include "json/writer.h"

namespace cli::plugins {

void print_inspected(simdjson::dom::element object,
                     std::initializer_list<std::string_view> omitted) {
  std::string out;
  json::Writer writer(out, json::Style{4, true});
  simdjson::dom::object members;
  if (omitted.size() == 0 || object.get(members)) {
    writer.value(object);
  } else {
    // Of a repeated key the last value is written, at the place of the first.
    std::unordered_map<std::string_view, simdjson::dom::element> last;
    for (auto field : members) last[field.key] = field.value;
    writer.begin_object();
    for (auto field : members) {
      if (std::find(omitted.begin(), omitted.end(), field.key) != omitted.end()) continue;
      auto it = last.find(field.key);
      if (it == last.end()) continue;
      writer.key(field.key).value(it->second);
      last.erase(it);
    }
    writer.end_object();
  }
  print_line(std::move(out));
}

}  // namespace cli::plugins
