/*
 * Implements two commands: one lists the loadable plugins as a table, the other prints the
 * configuration file with its secrets masked. The constants below reach the plugin object by way
 * of config_module and the module table, from which the base constructor reads them. Both commands
 * build their whole output first and write it once, so a failure on the way prints nothing
 * partial.
 */
#include "cli/plugins/config/main.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/config_text.h"
#include "cli/plugin_loader.h"
#include "cli/plugins/builtin.h"
#include "cli/plugins/config/secrets.h"
#include "cli/util/exceptions.h"
#include "cli/util/table.h"
#include "cli/util/text.h"
#include "json/access.h"
#include "utf8/check.h"

namespace cli::plugins::config {

const char* const PLUGIN_NAME = "config";
const char* const PLUGIN_CLASS = "Config";
const char* const VERSION = "Zorva CLI Config Plugin";
const char* const SHORT_HELP = "Interacts with the Zorva CLI configuration file";

Config::Config(const settings::Settings* settings, const cli::Config* config)
    : PluginBase(settings, config, "cli.plugins.config.main") {
  COMMANDS = {
      {"plugins",
       {.arguments = {},
        .flags = {},
        .short_help = "Print the plugins that can be used.",
        .long_help = "Print the plugins that can be used."}},
      {"show",
       {.arguments = {},
        .flags = {},
        .short_help = "Show the contents of the configuration file.",
        .long_help = "Show the contents of the configuration file."}},
  };
  // These names must match the command words in COMMANDS, since main looks the method up by the
  // word.
  method("plugins", &Config::plugins);
  method("show", &Config::show);
}

CommandResult Config::plugins(const Arguments&) {
  Table table({"NAME", "DESCRIPTION"});
  PluginTable modules = import_modules(join_plugin_paths(settings, *config), "plugins");
  // Both columns are mandatory: a plugin module without one of these constants ends the command
  // with MissingMember instead of giving a row with a gap.
  auto required = [](const Module& module, const std::string& key) {
    auto value = module.constant(key);
    if (!value) throw json::MissingMember(key);
    return *value;
  };
  for (const auto& [name, module] : modules.entries()) {
    table.add_row({required(*get_module(modules, name).module, "PLUGIN_NAME"),
                   required(*get_module(modules, name).module, "SHORT_HELP")});
  }
  std::string out = table.str();
  out += '\n';
  std::cout << out << std::flush;
  return std::nullopt;
}

namespace {

// Line ends read as line feeds: "\r\n" and a lone "\r" both become "\n".
std::string normalise_line_ends(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // Skips the second half of a "\r\n" pair, so "a\r\nb\rc" becomes "a\nb\nc". The bound check
      // covers a "\r" that is the last byte.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

CommandResult Config::show(const Arguments&) {
  const std::string& path = config->path;
  std::error_code ec;
  // With the error_code form a failing status query returns false instead of throwing, so it ends
  // in the same CLIException.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw CLIException("Unable to show the config file, '" + path + "' does not exist");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::system_error(errno, std::generic_category(), "Unable to open '" + path + "'");
  }
  std::string out;
  try {
    // Read in pieces: a failing read sets the stream's bad bit here, where copying the whole
    // buffer into another stream would end at the failure as at the end of the file.
    std::string raw;
    char buffer[65536];
    // The last, short read fails but still delivers bytes, which gcount reveals: 100000 bytes
    // arrive as 65536, then 34464, and the next read yields 0 and ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
      raw.append(buffer, static_cast<std::size_t>(file.gcount()));
      // Tested after each piece, so an oversized file is given up at most one buffer past the
      // limit; exactly CONFIG_MAX_BYTES is accepted.
      if (raw.size() > CONFIG_MAX_BYTES) throw std::runtime_error(config_too_large());
    }
    if (file.bad()) throw std::runtime_error("read error");
    if (auto error = utf8::first_error(raw)) throw std::runtime_error(*error);
    // Masking comes first, on the bytes as read; line ends and trailing blanks are changed only in
    // the masked text.
    out = std::string(text::rstrip(normalise_line_ends(mask_secrets(raw))));
  } catch (const std::exception& e) {
    // A file that cannot be parsed or masked lands here too, so its text is never printed
    // unmasked.
    throw CLIException("Unable to read config file '" + path + "': " + full_message(e));
  }
  // The trimmed text gets exactly one line feed; an empty or blank file prints just that.
  out += '\n';
  std::cout << out << std::flush;
  return std::nullopt;
}

}  // namespace cli::plugins::config

namespace cli::plugins {

Module config_module() {
  // plugin_module takes the factory's key from PLUGIN_CLASS, so that entry is required. USAGE is
  // left out, which keeps the base template.
  return plugin_module<config::Config>("cli.plugins.config.main",
                                       {{"PLUGIN_NAME", config::PLUGIN_NAME},
                                        {"PLUGIN_CLASS", config::PLUGIN_CLASS},
                                        {"VERSION", config::VERSION},
                                        {"SHORT_HELP", config::SHORT_HELP}});
}

}  // namespace cli::plugins
