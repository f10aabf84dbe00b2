#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/config.h"
#include "cli/settings.h"

namespace cli::plugins {

class PluginBase;

// Makes a new plugin instance over the settings and the configuration object (either may be
// null).
using PluginFactory =
    std::function<std::unique_ptr<PluginBase>(const settings::Settings*, const Config*)>;

// A loaded module: its dotted name, its text constants (PLUGIN_NAME, PLUGIN_CLASS, VERSION,
// SHORT_HELP and optionally USAGE) and the plugin classes it exposes by name.
struct Module {
  std::string name = {};
  std::map<std::string, std::string> constants = {};
  std::map<std::string, PluginFactory> classes = {};

  // The constant `key`, or nothing when the module does not define it.
  std::optional<std::string> constant(const std::string& key) const;
};

// The process-wide table of loaded modules by dotted name. It starts empty and only grows: the
// entry point enters the program's own plugins (cli/plugins/builtin.h), the plugin loading
// every package it loads.
class ModuleTable {
 public:
  static ModuleTable& instance();

  const Module* find(const std::string& dotted_name) const;
  const Module& add(std::shared_ptr<const Module> module);

 private:
  ModuleTable() = default;
  std::map<std::string, std::shared_ptr<const Module>> modules_;
};

}  // namespace cli::plugins

// An external plugin package is a directory NAME/ holding `plugin.so`, which exports this
// function. It returns the package's module; the program keeps the object for its whole run.
extern "C" {
using zorva_plugin_module_fn = const cli::plugins::Module* (*)();
}
#define ZORVA_PLUGIN_ENTRY_POINT "zorva_plugin_module"
