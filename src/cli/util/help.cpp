/*
 * Lays out help text, answers shell completion and fills usage templates. A command's usage pieces
 * are built by format_subcommands_help, which normalises the long help's indentation and sends the
 * flags through the same aligned list that shows commands. Both format_commands_help overloads end
 * in the one taking pairs, so sorting, padding and the refusal of an empty list are the same for
 * both.
 */
#include "cli/util/help.h"

#include <algorithm>
#include <stdexcept>

#include "cli/util/text.h"

namespace cli {

std::string format_commands_help(const std::vector<std::pair<std::string, std::string>>& cmds) {
  if (cmds.empty()) throw std::invalid_argument("cannot format an empty list of commands");
  std::vector<std::pair<std::string, std::string>> sorted = cmds;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t width = 0;
  // Widths are measured with text::length here and in the padding below; mixing in size() could
  // misalign the list or make the subtraction wrap.
  for (const auto& [word, help] : sorted) width = std::max(width, text::length(word));
  std::string out;
  for (const auto& [word, help] : sorted) {
    out += "  ";
    out += word;
    out.append(width - text::length(word) + 2, ' ');
    out += help;
    out += '\n';
  }
  return out;
}

std::string format_commands_help(const plugins::Commands& cmds) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& [word, entry] : cmds) lines.emplace_back(word, entry.short_help);
  return format_commands_help(lines);
}

namespace {

bool blank_or_tab(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (true) {
    std::size_t lf = s.find('\n', from);
    // When no line feed is left, npos serves as the count and substr takes the rest. "a\n"
    // therefore gives "a" and an empty line, and empty text gives one empty line.
    lines.emplace_back(s.substr(from, lf == std::string_view::npos ? lf : lf - from));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  return lines;
}

// Removes the longest run of blanks and tabs that every line with content begins with,
// after emptying the lines that hold only blanks and tabs.
std::string dedent(std::string_view s) {
  std::vector<std::string> lines = split_lines(s);
  // Unset until a line with content is seen, which differs from an empty margin, where the lines
  // share no indent.
  std::optional<std::string> margin;
  for (auto& line : lines) {
    if (std::all_of(line.begin(), line.end(), blank_or_tab)) {
      line.clear();
      continue;
    }
    // The scan needs no bound: the line was not skipped above, so it holds some character other
    // than a blank or tab.
    std::size_t n = 0;
    while (blank_or_tab(line[n])) ++n;
    std::string indent = line.substr(0, n);
    if (!margin) {
      margin = indent;
    } else {
      // The margin can only shrink. Indents of four and two blanks leave two; a tab against blanks
      // leaves none.
      std::size_t common = 0;
      while (common < margin->size() && common < indent.size() &&
             (*margin)[common] == indent[common]) {
        ++common;
      }
      margin->resize(common);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    std::string_view line = lines[i];
    // Every line that is not empty begins with the margin, so the removal stays in range; emptied
    // lines are shorter and must be passed over.
    if (margin && !line.empty()) line.remove_prefix(margin->size());
    out += line;
  }
  return out;
}

}  // namespace

SubcommandHelp format_subcommands_help(plugins::CommandEntry& cmd) {
  SubcommandHelp help;
  for (std::size_t i = 0; i < cmd.arguments.size(); ++i) {
    if (i > 0) help.arguments += ' ';
    help.arguments += cmd.arguments[i];
  }
  help.short_help = cmd.short_help;

  // The margin must go before lstrip: stripping first would take the first line's indent away and
  // leave no common margin for the others.
  std::string long_help(text::lstrip(dedent(text::rstrip(cmd.long_help))));
  std::vector<std::string> lines = split_lines(long_help);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) help.long_help += '\n';
    help.long_help += "  " + lines[i];
  }

  // Overwrites any text the entry had for this key, so repeated calls give the same result. It
  // also means the list below is never empty, which format_commands_help would refuse.
  cmd.flags["-h --help"] = "Show this screen.";
  std::vector<std::pair<std::string, std::string>> flags(cmd.flags.begin(), cmd.flags.end());
  help.flags = std::string(text::rstrip(format_commands_help(flags)));
  return help;
}

std::optional<std::vector<std::string>> completions(std::vector<std::string>& comp_words,
                                                    const std::string& current_word,
                                                    const std::vector<std::string>& argv) {
  for (const char* word : {"-h", "--help", "--version"}) comp_words.emplace_back(word);
  if (argv.empty()) return comp_words;
  bool candidate = std::find(comp_words.begin(), comp_words.end(), argv[0]) != comp_words.end();
  if (argv.size() == 1) {
    // The only word is still being typed, so all candidates are returned without filtering by what
    // it begins with.
    if (!current_word.empty()) return comp_words;
    if (candidate) return std::nullopt;
    return std::vector<std::string>{};
  }
  if (candidate) return std::nullopt;
  return std::vector<std::string>{};
}

std::string fill_template(std::string_view tmpl, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(tmpl.size());
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    // Doubled braces are tested before single ones; otherwise "{{" would be read as the start of a
    // placeholder.
    if (c == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (c == '{') {
      std::size_t close = tmpl.find('}', i);
      if (close == std::string_view::npos) {
        throw std::invalid_argument("Single '{' encountered in format string");
      }
      std::string name(tmpl.substr(i + 1, close - i - 1));
      auto it = values.find(name);
      if (it == values.end()) throw std::invalid_argument("unknown placeholder '" + name + "'");
      // The value goes straight to the output and is not scanned again, so braces inside it stay
      // as they are.
      out += it->second;
      i = close;
    } else if (c == '}') {
      throw std::invalid_argument("Single '}' encountered in format string");
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace cli
