#include "cli/docopt.h"

#include <docopt/docopt.h>

#include <algorithm>
#include <iostream>

#include "cli/util/exceptions.h"
#include "cli/util/text.h"

namespace cli {
namespace {

void print_trimmed(std::ostream& out, std::string_view text) {
  out << text::strip(text) << '\n';
  out.flush();
}

// True when `word` is a run of consecutive characters of "--version": the parser accepts
// such an abbreviation (and the lone "-" or the empty word can be part of one).
bool abbreviates_version(const std::string& word) {
  return std::string_view("--version").find(word) != std::string_view::npos;
}

}  // namespace

Arguments docopt(const std::string& usage, const std::vector<std::string>& argv,
                 const std::optional<std::string>& version, bool options_first,
                 const std::optional<std::string>& program) {
  std::string doc = usage;
  if (program) {
    // The parser takes the first word after "Usage:" as the program name, so a multi-word
    // name must reach it as one word.
    std::string dashed = *program;
    std::replace(dashed.begin(), dashed.end(), ' ', '-');
    if (!program->empty()) {
      for (std::size_t pos = doc.find(*program); pos != std::string::npos;
           pos = doc.find(*program, pos + dashed.size())) {
        doc.replace(pos, program->size(), dashed);
      }
    }
  }
  try {
    return docopt::docopt_parse(doc, argv, /*help=*/true, /*version=*/version.has_value(),
                                options_first);
  } catch (const docopt::DocoptArgumentError&) {
    print_trimmed(std::cerr, usage);
    throw ProgramExit{1};
  } catch (const docopt::DocoptExitHelp&) {
  } catch (const docopt::DocoptExitVersion&) {
  }
  auto has = [&](auto pred) { return std::any_of(argv.begin(), argv.end(), pred); };
  if (has([](const std::string& w) { return w == "-h" || w == "--help"; })) {
    std::cout.flush();
    print_trimmed(std::cout, usage);
  } else if (version && has(abbreviates_version)) {
    print_trimmed(std::cout, *version);
  }
  throw ProgramExit{0};
}

bool arg_flag(const Arguments& args, const std::string& key) {
  auto it = args.find(key);
  return it != args.end() && it->second.isBool() && it->second.asBool();
}

std::optional<std::string> arg_text(const Arguments& args, const std::string& key) {
  auto it = args.find(key);
  if (it == args.end() || !it->second.isString()) return std::nullopt;
  return it->second.asString();
}

std::vector<std::string> arg_words(const Arguments& args, const std::string& key) {
  auto it = args.find(key);
  if (it == args.end() || !it->second.isStringList()) return {};
  return it->second.asStringList();
}

}  // namespace cli
