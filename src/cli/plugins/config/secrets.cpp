#include "cli/plugins/config/secrets.h"

#include <toml++/toml.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cli/util/text.h"

namespace cli::plugins::config {
namespace {

// Byte offset of a 1-based line and column (columns count code points).
std::size_t offset_of(std::string_view s, const toml::source_position& at) {
  std::size_t pos = 0;
  for (toml::source_index line = 1; line < at.line; ++line) {
    std::size_t lf = s.find('\n', pos);
    if (lf == std::string_view::npos) return s.size();
    pos = lf + 1;
  }
  for (toml::source_index column = 1; column < at.column && pos < s.size(); ++column) {
    text::next(s, pos);
  }
  return pos;
}

}  // namespace

std::string mask_secrets(std::string_view toml_text) {
  toml::table data;
  try {
    data = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    throw std::runtime_error(std::string(e.description()));
  }
  std::vector<std::pair<std::size_t, std::size_t>> regions;
  for (const char* owner : {"master", "agent"}) {
    const toml::table* table = data[owner].as_table();
    if (table == nullptr) continue;
    const toml::node* secret = table->get("secret");
    if (secret == nullptr || secret->is_table()) continue;
    const toml::source_region& where = secret->source();
    regions.emplace_back(offset_of(toml_text, where.begin), offset_of(toml_text, where.end));
  }
  std::sort(regions.begin(), regions.end());
  std::string out(toml_text);
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    out.replace(it->first, it->second - it->first, "********");
  }
  return out;
}

}  // namespace cli::plugins::config
