/*
 * Holds modules by dotted name in one table built on first use, with a null or empty result for
 * unknown names.
 */
#include "cli/module.h"

namespace cli::plugins {

std::optional<std::string> Module::constant(const std::string& key) const {
  auto it = constants.find(key);
  if (it == constants.end()) return std::nullopt;
  return it->second;
}

ModuleTable& ModuleTable::instance() {
  static ModuleTable table;
  return table;
}

const Module* ModuleTable::find(const std::string& dotted_name) const {
  auto it = modules_.find(dotted_name);
  return it == modules_.end() ? nullptr : it->second.get();
}

const Module& ModuleTable::add(std::shared_ptr<const Module> module) {
  // An existing name gets its module replaced; earlier pointers from find() then dangle unless
  // another owner remains.
  auto& slot = modules_[module->name];
  slot = std::move(module);
  return *slot;
}

}  // namespace cli::plugins
