// The program as the user runs it: outputs and exit statuses of the top-level command line.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "cli/testing/program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::run_zorva;
using testing_support::TempDir;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { config_ = dir_.write("config.toml", ""); }

  ProgramResult zorva(const std::vector<std::string>& args) {
    return run_zorva(args, {{"ZORVA_CLI_CONFIG", config_}});
  }

  TempDir dir_;
  std::string config_;
};

const char* const kCommands =
    "Commands:\n"
    "  agent      Interacts with the Zorva agents\n"
    "  config     Interacts with the Zorva CLI configuration file\n"
    "  framework  Interacts with the Zorva Frameworks\n"
    "  task       Interacts with the tasks running in a Zorva cluster\n"
    "\n"
    "See 'zorva help <command>' for more information on a specific command.\n";

std::string top_usage() {
  return std::string(
             "Zorva CLI\n\nUsage:\n  zorva (-h | --help)\n  zorva --version\n"
             "  zorva <command> [<args>...]\n\nOptions:\n  -h --help  Show this screen.\n"
             "  --version  Show version info.\n\n") +
         kCommands;
}

TEST_F(ProgramTest, TopLevelUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;
  };
  const Case cases[] = {
      {{}, 1, false},          {{"-h"}, 0, true},
      {{"--help"}, 0, true},   {{"--help", "task"}, 0, true},
      {{"--bogus"}, 1, false}, {{"nope"}, 0, true},
      {{"help"}, 0, true},     {{"help", "nope"}, 0, true},
  };
  for (const auto& c : cases) {
    ProgramResult r = zorva(c.args);
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << where;
    EXPECT_EQ(c.on_stdout ? r.out : r.err, top_usage()) << where;
    EXPECT_EQ(c.on_stdout ? r.err : r.out, "") << where;
  }
}

TEST_F(ProgramTest, Version) {
  ProgramResult r = zorva({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Zorva ", 0), 0u);
  EXPECT_EQ(r.out.substr(r.out.size() - 5), " CLI\n");
  EXPECT_EQ(zorva({"--vers"}).out, r.out);
  EXPECT_EQ(zorva({"--version", "task"}).out, r.out);
  ProgramResult help_abbrev = zorva({"--he"});
  EXPECT_EQ(help_abbrev.status, 0);
  EXPECT_EQ(help_abbrev.out, "");
  EXPECT_EQ(zorva({"task", "--version"}).out, "Zorva CLI Task Plugin\n");
  EXPECT_EQ(zorva({"framework", "list", "--version"}).out, "v0.1.0\n");
}

// The HTTP library and its many dependencies are loaded by the first request, not at start.
TEST_F(ProgramTest, CommandsWithoutRequestsDoNotLoadTheHttpLibrary) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"config", "show"}, {"help", "task"}}) {
    ProgramResult r = run_zorva(args, {{"ZORVA_CLI_CONFIG", config_}, {"LD_DEBUG", "libs"}});
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.err.find("libc.so.6"), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << args[0];
  }
  // A request loads it (the master's port is closed: the request fails after loading it).
  std::string config = dir_.write("closed.toml", "[master]\naddress = \"127.0.0.1:1\"\n");
  ProgramResult r =
      run_zorva({"agent", "list"}, {{"ZORVA_CLI_CONFIG", config}, {"LD_DEBUG", "libs"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("libcurl.so.4"), std::string::npos);
  EXPECT_NE(r.err.find("Error: Unable to get agents from leading master"), std::string::npos);
}

TEST_F(ProgramTest, HelpForPluginsAndCommands) {
  ProgramResult task = zorva({"task", "--help"});
  EXPECT_EQ(task.status, 0);
  EXPECT_EQ(task.out,
            "Interacts with the tasks running in a Zorva cluster\n\nUsage:\n"
            "  zorva task (-h | --help)\n  zorva task --version\n"
            "  zorva task <command> (-h | --help)\n"
            "  zorva task [options] <command> [<args>...]\n\nOptions:\n"
            "  -h --help  Show this screen.\n  --version  Show version info.\n\nCommands:\n"
            "  attach   Attach the CLI to the stdio of a running task\n"
            "  exec     Execute commands in a task's container\n"
            "  inspect  Return low-level information on the task\n"
            "  list     List all running tasks in a Zorva cluster\n");
  EXPECT_EQ(zorva({"help", "task"}).out, task.out);
  EXPECT_EQ(zorva({"task", "nope"}).out, task.out);

  ProgramResult list = zorva({"help", "task", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "List all running tasks in a Zorva cluster\n\nUsage:\n"
            "  zorva task list (-h | --help)\n  zorva task list --version\n"
            "  zorva task list [options] \n\nOptions:\n"
            "  -a --all   list all tasks, not only running [default: False]\n"
            "  -h --help  Show this screen.\n\nDescription:\n"
            "  List all running tasks in a Zorva cluster\n");
  // The plugin receives "list", "extra" and "--help"; options-first parsing takes "--help"
  // after a positional word as a positional word, so nothing matches.
  ProgramResult extra = zorva({"help", "task", "list", "extra"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.err, list.out);

  ProgramResult no_words = zorva({"task"});
  EXPECT_EQ(no_words.status, 1);
  EXPECT_EQ(no_words.err, task.out);
  EXPECT_EQ(no_words.out, "");
}

TEST_F(ProgramTest, Completion) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string top = "default\nagent config task framework help -h --help --version\n";
  const Case cases[] = {
      {{"__autocomplete__"}, "default\n\n"},
      {{"__autocomplete__", ""}, top},
      {{"__autocomplete__", "", "help"}, top},
      {{"__autocomplete__", "ta", "ta"}, top},
      {{"__autocomplete__", "", "--help"}, "default\n\n"},
      {{"__autocomplete__", "", "nope"}, "default\n\n"},
      {{"__autocomplete__", "", "task"}, "default\nattach exec list inspect -h --help --version\n"},
      {{"__autocomplete__", "", "help", "config"}, "default\nplugins show -h --help --version\n"},
      {{"__autocomplete__", "", "task", "list"}, "default\n\n"},
  };
  for (const auto& c : cases) {
    ProgramResult r = zorva(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.args.size();
  }
}

TEST_F(ProgramTest, ConfigurationErrorsEndEveryInvocation) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help"}, {"__autocomplete__", ""}, {"--version"}}) {
    ProgramResult r = run_zorva(args, {{"ZORVA_CLI_CONFIG", dir_.path() + "/missing.toml"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: Error loading config file as TOML: [Errno 2] No such file or "
              "directory: '" +
                  dir_.path() + "/missing.toml'.\n");
  }
  dir_.write("config.toml", "plugins = \"x\"\n");
  ProgramResult not_list = zorva({"--help"});
  EXPECT_EQ(not_list.status, 1);
  EXPECT_EQ(not_list.err, "Error: Unable to parse config file '" + config_ +
                              "': 'plugins' field must be a list.\n");
  // A message that ends with a period is shown with a second one.
  dir_.write("config.toml", "plugins = [\"" + dir_.path() + "/gone.\"]\n");
  EXPECT_EQ(zorva({"config", "show"}).err,
            "Error: Plugin path not found: " + dir_.path() + "/gone..\n");
}

TEST_F(ProgramTest, ExternalPluginFromTheConfiguration) {
  std::string hello = std::string(ZORVA_TEST_PLUGIN_DIR) + "/hello";
  dir_.write("config.toml", "plugins = [\"" + hello + "\"]\n");
  ProgramResult greet = zorva({"hello", "greet", "--shout", "bob"});
  EXPECT_EQ(greet.out, "HELLO, BOB!\n");
  EXPECT_EQ(greet.status, 3);
  EXPECT_NE(zorva({"--help"}).out.find("  hello      Says hello\n"), std::string::npos);
  ProgramResult plugins = zorva({"config", "plugins"});
  EXPECT_EQ(plugins.status, 0);
  EXPECT_EQ(plugins.out,
            "NAME       DESCRIPTION                                          \n"
            "agent      Interacts with the Zorva agents                      \n"
            "config     Interacts with the Zorva CLI configuration file      \n"
            "task       Interacts with the tasks running in a Zorva cluster  \n"
            "framework  Interacts with the Zorva Frameworks                  \n"
            "hello      Says hello                                           \n");
}

TEST_F(ProgramTest, PluginDirectoryWithoutAPackage) {
  std::filesystem::create_directories(dir_.path() + "/plugins/empty");
  dir_.write("config.toml", "plugins = [\"" + dir_.path() + "/plugins/empty\"]\n");
  ProgramResult r = zorva({"--help"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("PluginLoadError"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Runs zorva with standard error on a pseudo-terminal and returns what reached it.
std::string stderr_on_terminal(const std::vector<std::string>& args, const std::string& config) {
  int master_fd, slave_fd;
  if (openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr) != 0) return "<no pty>";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave_fd, 2);
    close(master_fd);
    close(slave_fd);
    setenv("ZORVA_CLI_CONFIG", config.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(ZORVA_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZORVA_BINARY, argv.data());
    _exit(127);
  }
  close(slave_fd);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master_fd, POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master_fd, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(master_fd);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(ProgramTest, ErrorLineShowsControlCharactersOnlyOnATerminal) {
  std::string odd = dir_.path() + "/x\x1b]0;owned\x07";
  dir_.write("config.toml", "plugins = [\"" + dir_.path() + "/x\\u001b]0;owned\\u0007\"]\n");
  EXPECT_EQ(zorva({"--help"}).err, "Error: Plugin path not found: " + odd + ".\n");
  // The terminal turns the line feed into "\r\n".
  EXPECT_EQ(stderr_on_terminal({"--help"}, config_),
            "Error: Plugin path not found: " + dir_.path() + "/x^[]0;owned^G.\r\n");
}

}  // namespace
