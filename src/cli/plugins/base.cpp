/*
 * Turns a plugin's command words into a call of one of its registered methods. Construction copies
 * the default texts into the object and lets constants of the defining module override them; a
 * derived constructor then fills COMMANDS and registers its methods, which has to happen before
 * main or autocomplete_base is used. main parses the words against the plugin's usage and, unless
 * the command is external, again against the command's own usage, then calls setup and dispatches.
 */
#include "cli/plugins/base.h"

#include <algorithm>
#include <stdexcept>

#include "cli/util/exceptions.h"
#include "cli/util/help.h"

namespace cli::plugins {

const char* const PLUGIN_NAME = "base-plugin";
const char* const PLUGIN_CLASS = "PluginBase";
const char* const VERSION = "Zorva Plugin Base 1.0";
const char* const SHORT_HELP = "This is the base plugin from which all other plugins inherit.";
// main fills the names in braces before docopt reads the text, so a module that brings its own
// USAGE can use the same three: plugin, short_help and commands.
const char* const USAGE =
    "\n"
    "{short_help}\n"
    "\n"
    "Usage:\n"
    "  zorva {plugin} (-h | --help)\n"
    "  zorva {plugin} --version\n"
    "  zorva {plugin} <command> (-h | --help)\n"
    "  zorva {plugin} [options] <command> [<args>...]\n"
    "\n"
    "Options:\n"
    "  -h --help  Show this screen.\n"
    "  --version  Show version info.\n"
    "\n"
    "Commands:\n"
    "{commands}\n";
const char* const SUBCOMMAND_USAGE =
    "{short_help}\n"
    "\n"
    "Usage:\n"
    "  zorva {plugin} {command} (-h | --help)\n"
    "  zorva {plugin} {command} --version\n"
    "  zorva {plugin} {command} [options] {arguments}\n"
    "\n"
    "Options:\n"
    "{flags}\n"
    "\n"
    "Description:\n"
    "{long_help}\n";

PluginBase::PluginBase(const settings::Settings* settings, const Config* config,
                       std::string module_name)
    : PLUGIN_NAME(plugins::PLUGIN_NAME),
      PLUGIN_CLASS(plugins::PLUGIN_CLASS),
      VERSION(plugins::VERSION),
      SHORT_HELP(plugins::SHORT_HELP),
      USAGE(plugins::USAGE),
      settings(settings),
      config(config),
      module_name_(std::move(module_name)) {
  // The constants of the module that defines the concrete class replace the defaults.
  const Module* module = PluginBase::module_reference();
  // A module that is not in the table leaves the defaults in force. The constants are read only
  // here, so entering the module after construction has no effect on this object.
  if (module == nullptr) return;
  for (auto [field, name] : {std::pair{&PLUGIN_NAME, "PLUGIN_NAME"},
                             {&PLUGIN_CLASS, "PLUGIN_CLASS"},
                             {&VERSION, "VERSION"},
                             {&SHORT_HELP, "SHORT_HELP"},
                             {&USAGE, "USAGE"}}) {
    if (auto value = module->constant(name)) *field = *value;
  }
}

void PluginBase::setup(const std::string&, const std::vector<std::string>&) {}

const Module* PluginBase::module_reference() const {
  return ModuleTable::instance().find(module_name_);
}

Completion PluginBase::autocomplete(const std::string&, const std::string&,
                                    const std::vector<std::string>&) {
  return Completion{"default", {}};
}

std::pair<std::string, std::vector<std::string>> PluginBase::autocomplete_base(
    const std::string& current_word, const std::vector<std::string>& argv) {
  std::string option = "default";
  std::vector<std::string> words;
  for (const auto& [word, entry] : COMMANDS) words.push_back(word);
  // With no words typed yet, the command words are the candidates. Once the hook is asked, the
  // first word is split off as the command: {"run", "a", "b"} reaches autocomplete as "run" with
  // {"a", "b"}.
  if (auto list = completions(words, current_word, argv)) return {option, *list};
  Completion answer = autocomplete(argv.front(), current_word,
                                   std::vector<std::string>(argv.begin() + 1, argv.end()));
  return {answer.option.value_or(option), answer.words};
}

CommandResult PluginBase::main(const std::vector<std::string>& argv) {
  std::string usage = fill_template(USAGE, {{"plugin", PLUGIN_NAME},
                                            {"short_help", SHORT_HELP},
                                            {"commands", format_commands_help(COMMANDS)}});
  Arguments arguments = docopt(usage, argv, VERSION, true, "zorva " + PLUGIN_NAME);
  std::string command = arg_text(arguments, "<command>").value_or("");
  std::vector<std::string> args = arg_words(arguments, "<args>");

  auto entry = std::find_if(COMMANDS.begin(), COMMANDS.end(),
                            [&](const auto& item) { return item.first == command; });
  // An unknown word gets the plugin's help. docopt ends that call with a ProgramExit of status 0,
  // so the recursion goes one level deep.
  if (entry == COMMANDS.end()) return main({"--help"});
  CommandEntry& cmd = entry->second;
  // The second parse replaces the outer result: for "run --fast x" the method sees --fast and
  // <what>. An external command keeps the outer result, with its words untouched in <args>.
  if (!cmd.external) {
    SubcommandHelp help = format_subcommands_help(cmd);
    std::string subusage = fill_template(SUBCOMMAND_USAGE, {{"plugin", PLUGIN_NAME},
                                                            {"command", command},
                                                            {"arguments", help.arguments},
                                                            {"flags", help.flags},
                                                            {"short_help", help.short_help},
                                                            {"long_help", help.long_help}});
    arguments = docopt(subusage, args, VERSION, true, "zorva " + PLUGIN_NAME + " " + command);
  }
  // The alias is applied after the parse, so help shows the typed word while setup and the method
  // lookup get the target.
  if (cmd.alias) command = *cmd.alias;
  setup(command, args);
  std::string name = command;
  std::replace(name.begin(), name.end(), '-', '_');
  auto method = methods_.find(name);
  if (method == methods_.end()) {
    // Reached when an entry of COMMANDS has no method registered under its name; setup has already
    // run by then.
    throw std::logic_error("plugin '" + PLUGIN_NAME + "' has no method '" + name + "'");
  }
  return method->second(arguments);
}

}  // namespace cli::plugins
