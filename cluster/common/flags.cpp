#include "common/flags.h"

#include <charconv>

namespace zorva_cluster {

Flags::Flags(int argc, const char* const* argv, const std::vector<FlagSpec>& specs) {
  std::map<std::string, const FlagSpec*> known;
  for (const auto& spec : specs) known[spec.name] = &spec;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      throw FlagError("unexpected argument '" + arg + "' (flags are --name=value)");
    }
    size_t eq = arg.find('=');
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::string value = eq == std::string::npos ? "true" : arg.substr(eq + 1);
    if (!known.count(name)) throw FlagError("unknown flag '--" + name + "'");
    values_[name] = value;
  }
  for (const auto& spec : specs) {
    if (values_.count(spec.name)) continue;
    if (spec.required) throw FlagError("missing required flag '--" + spec.name + "'");
    if (!spec.default_value.empty()) values_[spec.name] = spec.default_value;
  }
}

const std::string& Flags::get(const std::string& name) const {
  static const std::string EMPTY;
  auto it = values_.find(name);
  return it == values_.end() ? EMPTY : it->second;
}

bool Flags::has(const std::string& name) const { return values_.count(name) > 0; }

int Flags::get_int(const std::string& name, int min, int max) const {
  const std::string& text = get(name);
  int number = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || number < min ||
      number > max) {
    throw FlagError("flag '--" + name + "' needs a whole number from " + std::to_string(min) +
                    " to " + std::to_string(max) + ", not '" + text + "'");
  }
  return number;
}

bool Flags::get_bool(const std::string& name) const {
  const std::string& text = get(name);
  if (text.empty() || text == "false" || text == "0") return false;
  if (text == "true" || text == "1") return true;
  throw FlagError("flag '--" + name + "' needs true or false, not '" + text + "'");
}

}  // namespace zorva_cluster
