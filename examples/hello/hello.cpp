// An external plugin, built with zorva_add_plugin: the command word "hello" with one command.
#include <iostream>

#include "cli/docopt.h"
#include "cli/plugins/base.h"

namespace {

using cli::Arguments;
using cli::plugins::CommandResult;

// Prints a greeting for a given name. The constructor declares the command in COMMANDS and binds
// its handler, while zorva_plugin_module exposes a factory that builds the class.
class Hello : public cli::plugins::PluginBase {
 public:
  Hello(const settings::Settings* settings, const cli::Config* config)
      : PluginBase(settings, config, ZORVA_PLUGIN_MODULE) {
    COMMANDS = {
        {"greet",
         {.arguments = {"<name>"},
          .flags = {{"--shout", "greet loudly [default: False]"}},
          .short_help = "Greet someone.",
          .long_help = "Greet someone by name."}},
    };
    // Uses the same "greet" key as the COMMANDS entry, so declaration and handler must be renamed
    // together.
    method("greet", &Hello::greet);
  }

  CommandResult greet(const Arguments& args) {
    // An absent name becomes empty text, giving "Hello, !" rather than an error.
    std::string greeting = "Hello, " + cli::arg_text(args, "<name>").value_or("") + "!";
    // Uppercases the whole greeting, so "Hello, Ann!" prints as "HELLO, ANN!"; toupper needs the
    // unsigned char cast because negative values are undefined.
    if (cli::arg_flag(args, "--shout")) {
      for (char& c : greeting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::cout << greeting << '\n';
    return 3;  // a distinct status, so callers can see it pass through
  }
};

}  // namespace

extern "C" const cli::plugins::Module* zorva_plugin_module() {
  // Static storage keeps the returned pointer valid after the call.
  static const cli::plugins::Module module{
      .name = ZORVA_PLUGIN_MODULE,
      .constants = {{"PLUGIN_NAME", "hello"},
                    {"PLUGIN_CLASS", "Hello"},
                    {"VERSION", "Hello Plugin 2.0"},
                    {"SHORT_HELP", "Says hello"}},
      .classes = {{"Hello", [](const settings::Settings* s,
                               const cli::Config* c) { return std::make_unique<Hello>(s, c); }}},
  };
  return &module;
}
