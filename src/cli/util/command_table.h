#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli::plugins {

// One command of a plugin.
struct CommandEntry {
  std::vector<std::string> arguments = {};        // usage words of the positional arguments
  std::map<std::string, std::string> flags = {};  // option words ("-a --all") -> help text
  std::string short_help = {};
  std::string long_help = {};
  std::optional<std::string> alias =
      {};                 // method that runs instead of the one named like the command
  bool external = false;  // words reach the method unparsed
};

// Command word -> entry, in the order the plugin writes them.
using Commands = std::vector<std::pair<std::string, CommandEntry>>;

}  // namespace cli::plugins
