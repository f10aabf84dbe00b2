#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/util/command_table.h"

namespace cli {

// The aligned list of commands: two blanks, the word, padding to the longest word plus two,
// the help text, a line feed; words in character-code order. Fails on an empty list.
std::string format_commands_help(const std::vector<std::pair<std::string, std::string>>& cmds);
std::string format_commands_help(const plugins::Commands& cmds);

// The pieces of one command's usage text.
struct SubcommandHelp {
  std::string arguments;
  std::string short_help;
  std::string long_help;
  std::string flags;
};

// Builds the pieces; adds "-h --help" to the entry's own flags, as every command has it.
SubcommandHelp format_subcommands_help(plugins::CommandEntry& cmd);

// The completion decision shared by every level: the candidates, an empty list when nothing
// can complete, or nothing when this level is complete and the next one must answer.
// Appends "-h", "--help" and "--version" to `comp_words`.
std::optional<std::vector<std::string>> completions(std::vector<std::string>& comp_words,
                                                    const std::string& current_word,
                                                    const std::vector<std::string>& argv);

// Fills the "{name}" placeholders of a usage template; an unknown name is an error.
std::string fill_template(std::string_view tmpl, const std::map<std::string, std::string>& values);

}  // namespace cli
