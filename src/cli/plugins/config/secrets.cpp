#include "cli/plugins/config/secrets.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cli/config_text.h"
#include "cli/util/text.h"

namespace cli::plugins::config {
namespace {

using Region = std::pair<std::size_t, std::size_t>;  // byte offsets, end excluded

[[noreturn]] void unsafe(const std::string& why) {
  throw std::runtime_error("the secrets cannot be masked safely: " + why);
}

// Byte offset of a 1-based line and column (columns count code points), or npos when the
// position lies outside the text.
std::size_t offset_of(std::string_view s, const toml::source_position& at) {
  if (at.line == 0 || at.column == 0) return std::string_view::npos;
  std::size_t pos = 0;
  for (toml::source_index line = 1; line < at.line; ++line) {
    std::size_t lf = s.find('\n', pos);
    if (lf == std::string_view::npos) return std::string_view::npos;
    pos = lf + 1;
  }
  // A byte order mark is not part of the first line's columns.
  if (at.line == 1 && s.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  for (toml::source_index column = 1; column < at.column; ++column) {
    if (pos >= s.size()) return std::string_view::npos;
    text::next(s, pos);
  }
  return pos;
}

// The node in TOML notation, for comparing values.
std::string notation(const toml::node& node) {
  std::ostringstream out;
  node.visit([&](const auto& value) { out << value; });
  return out.str();
}

// Whether the whole value is written where its key is (a plain value, an inline table, or an
// array of such), so that its source region covers all of it.
bool written_in_place(const toml::node& node) {
  if (const toml::table* table = node.as_table()) return table->is_inline();
  if (const toml::array* array = node.as_array()) {
    return std::all_of(array->begin(), array->end(), written_in_place);
  }
  return true;
}

// Adds the regions that hold `node`'s values: its own when it is written in place, else those
// of every value below it (the tables of "[master.secret]" headers and "[[...]]" arrays).
// Each region is checked to hold exactly the value the reader found there.
void collect(std::string_view text, const toml::node& node, std::vector<Region>& regions) {
  if (!written_in_place(node)) {
    if (const toml::table* table = node.as_table()) {
      for (auto&& [key, value] : *table) collect(text, value, regions);
    } else {
      for (const toml::node& value : *node.as_array()) collect(text, value, regions);
    }
    return;
  }
  const toml::source_region& where = node.source();
  std::size_t begin = offset_of(text, where.begin);
  std::size_t end = offset_of(text, where.end);
  if (begin == std::string_view::npos || end == std::string_view::npos || begin >= end) {
    unsafe("a value has no place in the text");
  }
  toml::table reread;
  try {
    reread = toml::parse("v = " + std::string(text.substr(begin, end - begin)));
  } catch (const toml::parse_error&) {
    unsafe("a value was not found where the reader placed it");
  }
  const toml::node* value = reread.get("v");
  if (value == nullptr || value->type() != node.type() || notation(*value) != notation(node)) {
    unsafe("a value was not found where the reader placed it");
  }
  regions.emplace_back(begin, end);
}

// Every `secret` under `owner`, which may be a table or an array of tables ("[[agent]]").
void collect_secrets(std::string_view text, const toml::node& owner, std::vector<Region>& regions) {
  if (const toml::table* table = owner.as_table()) {
    if (const toml::node* secret = table->get("secret")) collect(text, *secret, regions);
  } else if (const toml::array* array = owner.as_array()) {
    for (const toml::node& element : *array) collect_secrets(text, element, regions);
  }
}

}  // namespace

std::string mask_secrets(std::string_view toml_text) {
  toml::table data;
  try {
    data = parse_config_text(toml_text);
  } catch (const toml::parse_error& e) {
    throw std::runtime_error(std::string(e.description()));
  }
  return mask_secrets(toml_text, data);
}

std::string mask_secrets(std::string_view toml_text, const toml::table& data) {
  std::vector<Region> regions;
  for (const char* owner : {"master", "agent"}) {
    if (const toml::node* node = data.get(owner)) collect_secrets(toml_text, *node, regions);
  }
  std::sort(regions.begin(), regions.end());
  for (std::size_t i = 1; i < regions.size(); ++i) {
    if (regions[i].first < regions[i - 1].second) unsafe("two values share their place");
  }
  std::string out(toml_text);
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    out.replace(it->first, it->second - it->first, "********");
  }
  return out;
}

}  // namespace cli::plugins::config
