#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/config.h"
#include "cli/docopt.h"
#include "cli/module.h"
#include "cli/settings.h"
#include "cli/util/command_table.h"

namespace cli::plugins {

// Defaults of a plugin's identity fields and the two usage templates.
extern const char* const PLUGIN_NAME;
extern const char* const PLUGIN_CLASS;
extern const char* const VERSION;
extern const char* const SHORT_HELP;
extern const char* const USAGE;
extern const char* const SUBCOMMAND_USAGE;

// A command method's result: nothing (status 0) or an exit status.
using CommandResult = std::optional<int>;

// What a completion hook answers: candidate words, optionally with an option word.
struct Completion {
  std::optional<std::string> option;
  std::vector<std::string> words;
};

// The base class of every command plugin.
class PluginBase {
 public:
  // `module_name` is the dotted name of the module that defines the concrete class; its
  // constants replace the defaults of the identity fields.
  PluginBase(const settings::Settings* settings, const Config* config, std::string module_name);
  virtual ~PluginBase() = default;

  std::string PLUGIN_NAME;
  std::string PLUGIN_CLASS;
  std::string VERSION;
  std::string SHORT_HELP;
  std::string USAGE;
  const settings::Settings* settings;
  const Config* config;
  Commands COMMANDS;

  virtual void setup(const std::string& command, const std::vector<std::string>& argv);
  virtual const Module* module_reference() const;
  virtual Completion autocomplete(const std::string& command, const std::string& current_word,
                                  const std::vector<std::string>& argv);
  virtual std::pair<std::string, std::vector<std::string>> autocomplete_base(
      const std::string& current_word, const std::vector<std::string>& argv);
  virtual CommandResult main(const std::vector<std::string>& argv);

 protected:
  using Method = std::function<CommandResult(const Arguments&)>;

  // Registers a command method under its name (a "-" of a command word is read as "_").
  template <class Plugin>
  void method(const std::string& name, CommandResult (Plugin::*fn)(const Arguments&)) {
    methods_[name] = [this, fn](const Arguments& args) {
      return (static_cast<Plugin*>(this)->*fn)(args);
    };
  }

 private:
  std::string module_name_;
  std::map<std::string, Method> methods_;
};

// The module of a plugin's main file: its constants and the class that PLUGIN_CLASS names.
template <class Plugin>
Module plugin_module(std::string name, std::map<std::string, std::string> constants) {
  std::string class_name = constants.at("PLUGIN_CLASS");
  return Module{.name = std::move(name),
                .constants = std::move(constants),
                .classes = {{class_name, [](const settings::Settings* s, const Config* c) {
                               return std::unique_ptr<PluginBase>(std::make_unique<Plugin>(s, c));
                             }}}};
}

}  // namespace cli::plugins
