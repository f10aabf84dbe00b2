#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/config.h"
#include "cli/module.h"
#include "cli/settings.h"

namespace cli {

// Plugin name (last component of its directory path) -> loaded package, in the order in
// which each name was first entered.
class PluginTable {
 public:
  void set(const std::string& name, const plugins::Module* module);
  const plugins::Module* find(const std::string& name) const;
  const std::vector<std::pair<std::string, const plugins::Module*>>& entries() const {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string, const plugins::Module*>> entries_;
};

// A lookup by dotted path: the package for a plugin name, or one of its members.
struct ModuleMember {
  const plugins::Module* module = nullptr;               // a plugin name alone
  const std::string* constant = nullptr;                 // "name.CONSTANT"
  const plugins::PluginFactory* plugin_class = nullptr;  // "name.Class"
};

// The built-in plugin paths followed by the configured ones.
std::vector<std::string> join_plugin_paths(const settings::Settings* settings,
                                           const Config& config);

// Loads the packages named by the paths' last components: first from the module table,
// otherwise from the path's parent directory.
PluginTable import_modules(const std::vector<std::string>& package_paths,
                           const std::string& module_type);

// The package, or a member of it, for "name" or "name.member".
ModuleMember get_module(const PluginTable& modules, const std::string& import_path);

// Failure to load a plugin package from its directory (an unexpected failure, not a
// CLIException).
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace cli
