// The program as the user runs it: outputs and exit statuses of the top-level command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "testing/environment.h"
#include "testing/fake_master.h"
#include "testing/process.h"
#include "testing/program.h"
#include "testing/pseudo_terminal.h"
#include "testing/temp_dir.h"
#include "testing/zorva_program.h"

namespace {

using testing_support::Process;
using testing_support::ProgramResult;
using testing_support::PseudoTerminal;
using testing_support::read_to_end;
using testing_support::run_program;
using testing_support::run_zorva;
using testing_support::Stdio;
using testing_support::TempDir;

// Runs the built zorva program as a child process and compares its output, error output and exit
// status with exact texts. Ordinary cases go through a fixture that writes a configuration file
// and passes its path in ZORVA_CLI_CONFIG. Cases that depend on where the output goes use two
// helpers that start the program themselves: one puts standard error on a pseudo-terminal, the
// other sends standard output to a device or to a pipe whose reader leaves. A derived fixture adds
// a fake master, so that commands have cluster data to print or to fail on.
class ProgramTest : public ::testing::Test {
 protected:
  // An empty file is a valid configuration. Without one, a missing file would end each run with an
  // error before the command line is parsed.
  void SetUp() override { config_ = dir_.write("config.toml", ""); }

  // The path is read at the time of the call, so a test changes the configuration of the next run
  // by rewriting the same file or by assigning another path to config_.
  ProgramResult zorva(const std::vector<std::string>& args) {
    return run_zorva(args, {{"ZORVA_CLI_CONFIG", config_}});
  }

  TempDir dir_;
  // The path of the configuration file, not its text.
  std::string config_;
};

const char* const COMMANDS =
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
         COMMANDS;
}

// Help that was asked for goes to standard output with status 0; a command line that does not
// match the usage puts the same text on standard error with status 1. An unknown word such as
// "nope" does match "<command>", so run() falls back to "--help" and the result counts as help.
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
    // The first case has no words, so args[0] must not be read for its label.
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << where;
    EXPECT_EQ(c.on_stdout ? r.out : r.err, top_usage()) << where;
    EXPECT_EQ(c.on_stdout ? r.err : r.out, "") << where;
  }
}

// Only the start and the end of the line are checked, so a new version number does not break the
// test.
TEST_F(ProgramTest, Version) {
  ProgramResult r = zorva({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Zorva ", 0), 0u);
  EXPECT_EQ(r.out.substr(r.out.size() - 5), " CLI\n");
  // An unambiguous beginning of a long option stands for the whole option, and --version wins over
  // words that follow it.
  EXPECT_EQ(zorva({"--vers"}).out, r.out);
  EXPECT_EQ(zorva({"--version", "task"}).out, r.out);
  // The shortened --he is not held to the outcome of --help: it is expected to end with status 0
  // and print nothing.
  ProgramResult help_abbrev = zorva({"--he"});
  EXPECT_EQ(help_abbrev.status, 0);
  EXPECT_EQ(help_abbrev.out, "");
  // Words after the command word belong to the plugin, so the same option gives the plugin's
  // version here and, one level deeper, the version of the single command.
  EXPECT_EQ(zorva({"task", "--version"}).out, "Zorva CLI Task Plugin\n");
  EXPECT_EQ(zorva({"framework", "list", "--version"}).out, "v0.1.0\n");
}

// The HTTP library and its many dependencies are loaded by the first request, not at start.
TEST_F(ProgramTest, CommandsWithoutRequestsDoNotLoadTheHttpLibrary) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"config", "show"}, {"help", "task"}}) {
    // LD_DEBUG=libs makes the dynamic loader report its library searches on standard error, which
    // is how the test sees what was loaded.
    ProgramResult r = run_zorva(args, {{"ZORVA_CLI_CONFIG", config_}, {"LD_DEBUG", "libs"}});
    EXPECT_EQ(r.status, 0) << args[0];
    // Proves that the loader's trace is there at all; without it the next check would also pass on
    // an empty trace.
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
  // run() turns "help task" into the plugin call with "--help", and the plugin answers an unknown
  // command with its help too, so all three texts are the same.
  EXPECT_EQ(zorva({"help", "task"}).out, task.out);
  EXPECT_EQ(zorva({"task", "nope"}).out, task.out);

  ProgramResult list = zorva({"help", "task", "list"});
  EXPECT_EQ(list.status, 0);
  // The comparison is exact, including the space that follows "[options]" at the end of the usage
  // line.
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

  // The command word is mandatory in the plugin's usage, so its absence is a mismatch: the usage
  // goes to standard error with status 1.
  ProgramResult no_words = zorva({"task"});
  EXPECT_EQ(no_words.status, 1);
  EXPECT_EQ(no_words.err, task.out);
  EXPECT_EQ(no_words.out, "");
}

// The word after "__autocomplete__" is the one being typed and the rest are the words before it,
// with a leading "help" dropped. The answer is one line with the option and one with the
// candidates. A failure inside completion still gives "default", an empty line and status 0: with
// no words at all, argv.at(0) throws and run() catches it.
TEST_F(ProgramTest, Completion) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The candidates are not narrowed by the current word: "ta" gets the same list as an empty word.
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
    // The cases share their first word, so the number of words serves as the label.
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
  // A key of so many parts that the TOML reader would overflow the stack on it.
  std::string deep_key = "a";
  for (int i = 0; i < 39999; ++i) deep_key += ".a";
  dir_.write("config.toml", deep_key + " = 1\n");
  ProgramResult deep = zorva({"--version"});
  EXPECT_EQ(deep.status, 1);
  EXPECT_EQ(deep.err,
            "Error: Error loading config file as TOML: a key or table header has more than 64 "
            "parts (line 1).\n");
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
  // The number returned by the plugin's main() becomes the exit status of the program unchanged.
  EXPECT_EQ(greet.status, 3);
  // Names are padded to the longest one plus two spaces: "framework" has 9 letters, so "hello"
  // with 5 is followed by 6 spaces.
  EXPECT_NE(zorva({"--help"}).out.find("  hello      Says hello\n"), std::string::npos);
  ProgramResult plugins = zorva({"config", "plugins"});
  EXPECT_EQ(plugins.status, 0);
  // Configured plugins come after the built-in ones. The last column is padded as well, which is
  // why the lines end in spaces.
  EXPECT_EQ(plugins.out,
            "NAME       DESCRIPTION                                          \n"
            "agent      Interacts with the Zorva agents                      \n"
            "config     Interacts with the Zorva CLI configuration file      \n"
            "task       Interacts with the tasks running in a Zorva cluster  \n"
            "framework  Interacts with the Zorva Frameworks                  \n"
            "hello      Says hello                                           \n");
}

// A plugin directory that holds no usable package: a plain message, without the C++ type of the
// failure, also when the message holds "::" as a type name does.
TEST_F(ProgramTest, PluginDirectoryWithoutAPackage) {
  const std::string plugins = dir_.path() + "/plugins";
  const struct {
    std::string directory;
    std::string message;
  } cases[] = {
      {plugins + "/empty", "No plugin package named 'empty' in '" + plugins + "': missing " +
                               plugins + "/empty/plugin.so"},
      {plugins + "/[::1]", "No plugin package named '[::1]' in '" + plugins + "': missing " +
                               plugins + "/[::1]/plugin.so"},
      {std::string(ZORVA_TEST_PLUGIN_DIR) + "/nomodule",
       "Plugin package 'nomodule' returned no module"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(c.directory);
    dir_.write("config.toml", "plugins = [\"" + c.directory + "\"]\n");
    ProgramResult r = zorva({"--help"});
    EXPECT_EQ(r.status, 1) << c.directory;
    EXPECT_EQ(r.out, "") << c.directory;
    EXPECT_EQ(r.err, "zorva: unexpected error: " + c.message + "\n");
  }
}

// A plugin named by a bare directory name is looked for in the working directory.
TEST_F(ProgramTest, PluginGivenByABareNameIsInTheWorkingDirectory) {
  dir_.write("config.toml", "plugins = [\"hello\"]\n");
  ProgramResult r = run_program(
      "/bin/sh",
      {"-c", "cd \"$1\" && exec \"$0\" hello greet bob", ZORVA_BINARY, ZORVA_TEST_PLUGIN_DIR},
      {{"ZORVA_CLI_CONFIG", config_}});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Hello, bob!\n");
  EXPECT_EQ(r.status, 3);  // the plugin's own status
}

// Runs zorva with standard error on a pseudo-terminal and returns what reached it.
std::string stderr_on_terminal(const std::vector<std::string>& args, const std::string& config) {
  PseudoTerminal terminal;
  std::vector<std::string> argv{ZORVA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Process zorva(argv, Stdio{.error = Stdio::Error::fd, .error_fd = terminal.terminal()},
                testing_support::environment_with({{"ZORVA_CLI_CONFIG", config}}));
  terminal.close_terminal();
  // Reads end with EIO once the program has closed the terminal.
  return read_to_end(terminal.master(),
                     std::chrono::steady_clock::now() + std::chrono::seconds(20));
}

TEST_F(ProgramTest, ErrorLineShowsControlCharactersOnlyOnATerminal) {
  std::string odd = dir_.path() + "/x\x1b]0;owned\x07";
  // The control characters are written as TOML escapes, because TOML does not allow them raw in a
  // string; the program sees the bytes held in odd.
  dir_.write("config.toml", "plugins = [\"" + dir_.path() + "/x\\u001b]0;owned\\u0007\"]\n");
  EXPECT_EQ(zorva({"--help"}).err, "Error: Plugin path not found: " + odd + ".\n");
  // The terminal turns the line feed into "\r\n".
  EXPECT_EQ(stderr_on_terminal({"--help"}, config_),
            "Error: Plugin path not found: " + dir_.path() + "/x^[]0;owned^G.\r\n");
}

TEST_F(ProgramTest, UnexpectedFailureLineShowsControlCharactersOnATerminal) {
  std::string odd = dir_.path() + "/x\x1b]0;owned\x07";
  // With the directory in place the path check passes and the missing plugin.so fails instead,
  // which leads to the other reporting function than in the test above.
  std::filesystem::create_directories(odd);
  dir_.write("config.toml", "plugins = [\"" + dir_.path() + "/x\\u001b]0;owned\\u0007\"]\n");
  EXPECT_EQ(zorva({"--help"}).err,
            "zorva: unexpected error: No plugin package named 'x\x1b]0;owned\x07' in '" +
                dir_.path() + "': missing " + odd + "/plugin.so\n");
  std::string shown = dir_.path() + "/x^[]0;owned^G";
  EXPECT_EQ(stderr_on_terminal({"--help"}, config_),
            "zorva: unexpected error: No plugin package named 'x^[]0;owned^G' in '" + dir_.path() +
                "': missing " + shown + "/plugin.so\r\n");
}

// What became of a run whose standard output went to `out`: a path to open, or nothing for a
// pipe whose reader has gone before the program starts. With `first_line_only`, the pipe's
// reader takes one line and then goes away (as "| head -1" does). SIGPIPE is left at its
// default for the program, so only its own handling can give an exit status.
struct OutputRun {
  bool exited = false;  // by exit, not by a signal
  // The exit status, or 128 plus the signal number. It stays -1 when the program could not be
  // started, a value that no test expects.
  int status = -1;
  std::string out;  // the first line, with first_line_only
  std::string err;
};

// What `fd` holds up to and with its first line feed, read until then (or its end, or
// `deadline`); empty without a line feed.
std::string first_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

OutputRun run_with_stdout(const std::vector<std::string>& args, const std::string& config,
                          const char* out_path, bool first_line_only = false) {
  std::vector<std::string> argv{ZORVA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Stdio stdio{.error = Stdio::Error::pipe};
  int out[2] = {-1, -1};
  if (out_path != nullptr) {
    stdio.output_fd = open(out_path, O_WRONLY | O_CLOEXEC);
  } else if (first_line_only) {
    stdio.pipe_output = true;
  } else {
    // A reader that is gone before the program starts: its first write fails, however soon.
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    close(out[0]);
    stdio.output_fd = out[1];
  }
  Process zorva(argv, stdio, std::vector<std::string>{"ZORVA_CLI_CONFIG=" + config});
  if (stdio.output_fd >= 0) close(stdio.output_fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  OutputRun run;
  if (first_line_only) {
    run.out = first_line(zorva.output(), deadline);
    zorva.close_output();  // the reader goes away
  }
  run.err = read_to_end(zorva.error(), deadline);
  std::optional<int> code = zorva.wait(deadline);
  if (!code) return run;  // killed when `zorva` goes away
  run.exited = *code >= 0;
  run.status = run.exited ? *code : 128 - *code;
  return run;
}

// Adds a fake master with one agent and many tasks, for commands that need a cluster. Its SetUp
// replaces the one of the base class and therefore writes the configuration itself, with the
// address of the fake master.
class OutputFailureTest : public ProgramTest {
 protected:
  void SetUp() override {
    std::string tasks;
    // The table of these tasks must exceed what the pipe holds plus what the reader takes. If it
    // fitted, the program could finish writing before the reader leaves, and end with status 0.
    for (int i = 0; i < 3000; ++i) {
      tasks += std::string(i == 0 ? "" : ",") + R"({"id": "task-)" + std::to_string(i) +
               R"(", "state": "TASK_RUNNING", "framework_id": "f", "executor_id": "e",)"
               R"( "slave_id": "a1", "statuses": [{"state": "TASK_RUNNING"}]})";
    }
    master_.answer("tasks", R"({"tasks": [)" + tasks + "]}");
    master_.answer("slaves", R"({"slaves": [{"id": "a1", "hostname": "h", "active": true,)"
                             R"( "pid": "slave(1)@127.0.0.1:1"}]})");
    config_ = dir_.write("config.toml", "[master]\naddress = \"" + master_.address() + "\"\n");
  }

  // Commands with and without requests, with short and long output. Each one has to print
  // something on standard output, or there would be no write to fail.
  const std::vector<std::vector<std::string>> commands_ = {
      {"--help"},        {"config", "plugins"},         {"config", "show"}, {"task", "list"},
      {"agent", "list"}, {"task", "inspect", "task-1"}, {"help", "task"},
  };
  testing_support::FakeMaster master_;
};

// A full device (or any other failed write) is a failure the user hears of, also when only the
// final flush meets it.
TEST_F(OutputFailureTest, FailedWriteOfStandardOutputIsAnError) {
  for (const auto& args : commands_) {
    OutputRun r = run_with_stdout(args, config_, "/dev/full");
    EXPECT_EQ(r.status, 1) << args[0];
    // An error other than EPIPE is turned into a CLIException, which gives the "Error: " prefix,
    // the final period and status 1.
    EXPECT_EQ(r.err, "Error: Unable to write to standard output: No space left on device.\n")
        << args[0];
  }
}

// An external plugin's output is still in the buffer when its command returns: only the final
// flush meets the full device, and that failure decides the outcome over the plugin's status.
TEST_F(ProgramTest, ExternalPluginOutputThatCannotBeWrittenIsAnError) {
  std::string hello = std::string(ZORVA_TEST_PLUGIN_DIR) + "/hello";
  dir_.write("config.toml", "plugins = [\"" + hello + "\"]\n");
  OutputRun r = run_with_stdout({"hello", "greet", "bob"}, config_, "/dev/full");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Unable to write to standard output: No space left on device.\n");
}

// A reader that has gone ends the program quietly with 128 + SIGPIPE, as a signal would.
TEST_F(OutputFailureTest, ClosedPipeEndsTheProgramQuietly) {
  for (const auto& args : commands_) {
    OutputRun r = run_with_stdout(args, config_, nullptr);
    EXPECT_TRUE(r.exited) << args[0];
    EXPECT_EQ(r.status, 141) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  // "| head -1" over a table larger than the pipe holds.
  OutputRun head = run_with_stdout({"task", "list"}, config_, nullptr, true);
  EXPECT_EQ(head.out.rfind("ID ", 0), 0u) << head.out;
  EXPECT_TRUE(head.exited);
  EXPECT_EQ(head.status, 141);
  EXPECT_EQ(head.err, "");
  // Standard output that works, and standard error closed under an error line.
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  close(err[0]);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Process zorva(
      {ZORVA_BINARY, "--help"},
      Stdio{.output_fd = null, .error = Stdio::Error::fd, .error_fd = err[1]},
      testing_support::environment_with({{"ZORVA_CLI_CONFIG", dir_.path() + "/missing.toml"}}));
  close(err[1]);
  close(null);
  EXPECT_EQ(zorva.wait(std::chrono::steady_clock::now() + std::chrono::seconds(30)), 141);
}

// A standard descriptor closed at start stays closed whatever the program opens afterwards:
// output then fails as on any closed descriptor, input and error lines are not taken from or
// written into another file.
TEST_F(OutputFailureTest, ClosedStandardDescriptorsStayClosed) {
  auto with_closed = [&](const std::vector<std::string>& args, const std::string& redirect) {
    std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" " + redirect, ZORVA_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/bin/sh", words, {{"ZORVA_CLI_CONFIG", config_}});
  };
  for (const auto& args : commands_) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ProgramResult open = zorva(args);
    ASSERT_EQ(open.status, 0);
    ProgramResult no_output = with_closed(args, ">&-");
    EXPECT_EQ(no_output.err, "Error: Unable to write to standard output: Bad file descriptor.\n");
    EXPECT_EQ(no_output.status, 1);
    ProgramResult no_input = with_closed(args, "<&-");
    EXPECT_EQ(no_input.out, open.out);
    EXPECT_EQ(no_input.err, "");
    EXPECT_EQ(no_input.status, 0);
    ProgramResult no_error = with_closed(args, "2>&-");
    EXPECT_EQ(no_error.out, open.out);
    EXPECT_EQ(no_error.status, 0);
  }
  // An error line with standard error closed goes nowhere; the status still tells.
  master_.answer("slaves", "not json");
  for (const char* redirect : {"2>&-", "2>&- <&-"}) {
    ProgramResult r = with_closed({"agent", "list"}, redirect);
    EXPECT_EQ(r.out, "") << redirect;
    EXPECT_EQ(r.status, 1) << redirect;
  }
}

// A control character in the master's address would cut the URL or change its meaning: it is
// refused before any request, and the message keeps every byte (visible on a terminal).
TEST_F(OutputFailureTest, ControlCharacterInTheMasterAddressIsRefused) {
  std::string address = "http://" + master_.address() + "/x";
  config_ = dir_.write("config.toml", "[master]\naddress = \"" + address + "\\u0000y\"\n");
  using namespace std::string_literals;
  // Positions count from 0, so the NUL that follows the address is at the byte equal to the
  // address's length.
  std::string where = std::to_string(address.size());
  ProgramResult r = zorva({"agent", "list"});
  EXPECT_EQ(r.status, 1);
  // The s suffix makes the literal a std::string of its full length; as a plain literal it would
  // end at the NUL, its first character.
  EXPECT_EQ(r.err, "Error: Unable to get leading master address: The 'master' address " + address +
                       "\0y is formatted incorrectly: Unable to parse address: the address "
                       "holds the control character U+0000 at byte "s +
                       where + ".\n");
  EXPECT_EQ(stderr_on_terminal({"agent", "list"}, config_),
            "Error: Unable to get leading master address: The 'master' address " + address +
                "^@y is formatted incorrectly: Unable to parse address: the address holds the "
                "control character U+0000 at byte " +
                where + ".\r\n");
  // Covers both runs above: the address was refused before anything was sent.
  EXPECT_EQ(master_.server().request_count(), 0u);
}

// A NUL in the master's answer reaches the message through every wrapper around it.
TEST_F(OutputFailureTest, MessagesNestedAroundClusterTextKeepEveryByte) {
  using namespace std::string_literals;
  // Replaces the task list from SetUp. The s suffix is needed here as well, or the master would
  // answer just "not".
  master_.answer("tasks", "not\0json"s);
  ProgramResult r = zorva({"task", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Unable to get tasks from leading master '", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Could not load JSON from 'not\0json': "s), std::string::npos) << r.err;
  const std::string shown = stderr_on_terminal({"task", "list"}, config_);
  EXPECT_NE(shown.find("Could not load JSON from 'not^@json': "), std::string::npos) << shown;
}

// An agent whose "pid" names no address is a message, with the master's text made visible.
TEST_F(OutputFailureTest, AgentPidWithoutAddress) {
  master_.answer("tasks", R"({"tasks": [{"id": "t1", "state": "TASK_RUNNING", "slave_id": "a1",)"
                          R"( "statuses": []}]})");
  master_.answer("slaves", R"({"slaves": [{"id": "a1", "pid": "slave(1)\u001b[2J"}]})");
  ProgramResult r = zorva({"task", "exec", "t1", "true"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Unable to get the address of agent 'a1': its 'pid' holds no '@': "
            "'slave(1)\x1b[2J'.\n");
  EXPECT_EQ(stderr_on_terminal({"task", "exec", "t1", "true"}, config_),
            "Error: Unable to get the address of agent 'a1': its 'pid' holds no '@': "
            "'slave(1)^[[2J'.\r\n");
}

}  // namespace
