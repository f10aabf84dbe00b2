/*
 * Turns master objects into indented JSON text and keeps the texts of those with the wanted id
 * until they are printed. element() makes each text as its object arrives, so print() needs no
 * access to the parsed data.
 */
#include "cli/plugins/inspect_output.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "cli/util/output.h"
#include "json/access.h"
#include "json/writer.h"

namespace cli::plugins {

std::string inspected_text(simdjson::dom::element object,
                           const std::vector<std::string_view>& omitted) {
  std::string out;
  json::Writer writer(out, json::Style{4, true});
  simdjson::dom::object members;
  // get() returns an error code, so a value that is not an object also takes this branch and is
  // written unchanged.
  if (omitted.empty() || object.get(members)) {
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
      // A later repeat of the key then finds no entry: {"a":1,"b":2,"a":3} is written as "a" with
      // 3, then "b" with 2.
      last.erase(it);
    }
    writer.end_object();
  }
  return out;
}

void InspectedMatches::element(simdjson::dom::element object) {
  std::string_view id;
  if (json::member(object, "id").get(id) || id != wanted_) return;
  texts_.push_back(inspected_text(object, omitted_));
}

void InspectedMatches::print(const json::Member& read) {
  for (std::string& text : texts_) print_line(std::move(text));
  texts_.clear();
  read.rethrow_sink_failure();
}

}  // namespace cli::plugins
