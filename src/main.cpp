// The entry point: reads the configuration, loads the plugins, parses the top-level command
// line and hands the words to the plugin that owns the command word.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cli/config.h"
#include "cli/docopt.h"
#include "cli/plugin_loader.h"
#include "cli/plugins/base.h"
#include "cli/plugins/builtin.h"
#include "cli/settings.h"
#include "cli/util/exceptions.h"
#include "cli/util/help.h"
#include "cli/util/standard_streams.h"
#include "cli/util/visible.h"
#include "cli/zorva/session.h"
#include "cli/zorva/terminal.h"
#include "json/access.h"

namespace {

const std::string VERSION = "Zorva " + settings::get().VERSION + " CLI";
[[maybe_unused]] const char* const SHORT_HELP = "Perform operations on a running Zorva cluster.";
const char* const USAGE =
    "Zorva CLI\n"
    "\n"
    "Usage:\n"
    "  zorva (-h | --help)\n"
    "  zorva --version\n"
    "  zorva <command> [<args>...]\n"
    "\n"
    "Options:\n"
    "  -h --help  Show this screen.\n"
    "  --version  Show version info.\n"
    "\n"
    "Commands:\n"
    "{commands}\n"
    "See 'zorva help <command>' for more information on a specific command.\n";

using Commands = std::vector<std::pair<std::string, std::string>>;

bool has_command(const Commands& cmds, const std::string& word) {
  for (const auto& command : cmds) {
    if (command.first == word) return true;
  }
  return false;
}

// A new instance of the plugin named `name`, over the settings and the configuration.
std::unique_ptr<cli::plugins::PluginBase> take_plugin(const cli::PluginTable& plugins,
                                                      const std::string& name,
                                                      const cli::Config& config) {
  const cli::plugins::Module* module = cli::get_module(plugins, name).module;
  std::string class_name = module->constant("PLUGIN_CLASS").value_or("");
  auto cls = module->classes.find(class_name);
  if (cls == module->classes.end()) {
    throw json::MissingMember(class_name);
  }
  return cls->second(&settings::get(), &config);
}

std::pair<std::string, std::vector<std::string>> autocomplete(const Commands& cmds,
                                                              const cli::PluginTable& plugins,
                                                              const cli::Config& config,
                                                              std::vector<std::string> argv) {
  std::string current_word = argv.at(0);
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  if (!rest.empty() && rest.front() == "help") rest.erase(rest.begin());
  std::vector<std::string> candidates;
  for (const auto& command : cmds) candidates.push_back(command.first);
  candidates.emplace_back("help");
  if (auto list = cli::completions(candidates, current_word, rest)) return {"default", *list};
  auto plugin = take_plugin(plugins, rest.front(), config);
  return plugin->autocomplete_base(current_word,
                                   std::vector<std::string>(rest.begin() + 1, rest.end()));
}

cli::plugins::CommandResult run(const std::vector<std::string>& argv) {
  cli::Config config(&settings::get());
  cli::PluginTable plugins =
      cli::import_modules(cli::join_plugin_paths(&settings::get(), config), "plugins");

  Commands cmds;
  for (const auto& entry : plugins.entries()) {
    const cli::plugins::Module* package = cli::get_module(plugins, entry.first).module;
    cmds.emplace_back(package->constant("PLUGIN_NAME").value_or(""),
                      package->constant("SHORT_HELP").value_or(""));
  }
  std::string commands = cmds.empty() ? "" : cli::format_commands_help(cmds);
  std::string usage = cli::fill_template(USAGE, {{"commands", commands}});

  cli::Arguments args = cli::docopt(usage, argv, VERSION, true);
  std::string command = cli::arg_text(args, "<command>").value_or("");
  std::vector<std::string> words = cli::arg_words(args, "<args>");

  if (command == "__autocomplete__") {
    std::string option = "default";
    std::vector<std::string> candidates;
    try {
      std::tie(option, candidates) = autocomplete(cmds, plugins, config, words);
    } catch (const std::exception&) {
      option = "default";
      candidates.clear();
    }
    std::string out = option + "\n";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0) out += ' ';
      out += candidates[i];
    }
    out += '\n';
    std::cout << out << std::flush;
    return 0;
  }
  if (command == "help") {
    if (!words.empty() && has_command(cmds, words.front())) {
      auto plugin = take_plugin(plugins, words.front(), config);
      std::vector<std::string> rest(words.begin() + 1, words.end());
      rest.emplace_back("--help");
      return plugin->main(rest);
    }
    return run({"--help"});
  }
  if (has_command(cmds, command)) {
    return take_plugin(plugins, command, config)->main(words);
  }
  return run({"--help"});
}

// The exit status of a program whose standard output or error was closed by its reader:
// 128 + SIGPIPE, as when the signal ends a program.
constexpr int BROKEN_PIPE_STATUS = 128 + SIGPIPE;

// Writes one line on standard error, with the control characters of texts from the cluster or
// the configuration file made visible when a terminal shows it.
void report_line(const std::string& line) {
  std::cout.exceptions(std::ios::goodbit);  // standard output has failed or is done
  std::cout.flush();
  std::string text =
      isatty(STDERR_FILENO) == 1 ? cli::make_visible(line, cli::VisibleAs::MESSAGE) : line;
  text += '\n';
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

// The report of a failure that no part of the program turned into a message. A standard
// exception whose text only names its own C++ type adds nothing the user could read.
void report_unexpected(const std::exception* e) {
  std::string text;
  if (dynamic_cast<const std::bad_alloc*>(e) != nullptr) {
    text = "out of memory";
  } else if (e != nullptr) {
    text = cli::full_message(*e);
    if (text.find("::") != std::string::npos && text.find(' ') == std::string::npos) text.clear();
  }
  report_line("zorva: unexpected error" + (text.empty() ? "" : ": " + text));
}

// Turns a failure that reached the entry point into its report and exit status.
int report_failure(std::exception_ptr failure) {
  // Once standard output failed, that decides the outcome, whatever the command made of it.
  if (int error = cli::stdout_write_error(); error != 0) {
    if (error == EPIPE) {
      failure = std::make_exception_ptr(std::system_error(error, std::generic_category(), "write"));
    } else {
      failure = std::make_exception_ptr(cli::CLIException(
          std::string("Unable to write to standard output: ") + std::strerror(error)));
    }
  }
  try {
    std::rethrow_exception(failure);
  } catch (const cli::CLIException& e) {
    report_line("Error: " + e.message() + ".");
  } catch (const std::system_error& e) {
    // A reader that went away ends the program quietly, as it does other command-line tools.
    if (e.code() == std::errc::broken_pipe) return BROKEN_PIPE_STATUS;
    report_unexpected(&e);
  } catch (const std::exception& e) {
    report_unexpected(&e);
  } catch (...) {
    report_unexpected(nullptr);
  }
  return 1;
}

// Runs the command line and returns the exit status, standard output written out in full.
int run_to_status(const std::vector<std::string>& words) {
  try {
    int status = 0;
    try {
      cli::plugins::add_builtin_modules();
      status = run(words).value_or(0);
    } catch (const cli::ProgramExit& exit) {
      status = exit.status;
    }
    std::cout.flush();  // a failed final write counts like any other
    return status;
  } catch (...) {
    return report_failure(std::current_exception());
  }
}

// An interrupt from the keyboard ends the program silently with status 0, after putting back the
// terminal attributes a container session holds.
extern "C" void on_interrupt(int) {
  cli::cluster::restore_terminal_after_interrupt();
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  cli::hold_closed_standard_descriptors();
  std::signal(SIGINT, on_interrupt);
  // A closed pipe fails the write (EPIPE) instead of killing the program, so a session can put
  // the terminal back first; the failure then ends the program with BROKEN_PIPE_STATUS.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  cli::install_standard_streams();
  int status = run_to_status(std::vector<std::string>(argv + 1, argv + argc));
  std::cout.exceptions(std::ios::goodbit);
  std::cout.flush();
  std::cerr.flush();
  if (cli::stderr_write_error() == EPIPE || cli::stdout_write_error() == EPIPE) {
    status = BROKEN_PIPE_STATUS;
  }
  // Session workers are never joined: the process ends under them, without static destructors.
  if (cli::cluster::session_workers_started()) _exit(status);
  return status;
}
