#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <docopt/docopt_value.h>

namespace cli {

// The parsed-argument dictionary: "<command>", "<args>", "--all", "<task-id>" ...
using Arguments = std::map<std::string, docopt::value>;

// Parses `argv` against a usage text. Help, version and a command line that matches no
// pattern end the program (by throwing ProgramExit) after printing what the user asked for.
// `program` is the possibly multi-word program name that the usage text uses.
Arguments docopt(const std::string& usage, const std::vector<std::string>& argv,
                 const std::optional<std::string>& version = std::nullopt,
                 bool options_first = false,
                 const std::optional<std::string>& program = std::nullopt);

// Typed reads of a parsed-argument dictionary; a missing key reads as false, empty or absent.
bool arg_flag(const Arguments& args, const std::string& key);
std::optional<std::string> arg_text(const Arguments& args, const std::string& key);
std::vector<std::string> arg_words(const Arguments& args, const std::string& key);

}  // namespace cli
