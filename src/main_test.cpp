// The program as the user runs it: outputs and exit statuses of the top-level command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "testing/fake_master.h"
#include "testing/program.h"
#include "testing/temp_dir.h"
#include "testing/zorva_program.h"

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
  // A plain message, without the C++ type of the failure.
  EXPECT_EQ(r.err, "zorva: unexpected error: No plugin package named 'empty' in '" + dir_.path() +
                       "/plugins': missing " + dir_.path() + "/plugins/empty/plugin.so\n");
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

TEST_F(ProgramTest, UnexpectedFailureLineShowsControlCharactersOnATerminal) {
  std::string odd = dir_.path() + "/x\x1b]0;owned\x07";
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
  int status = -1;
  std::string out;  // the first line, with first_line_only
  std::string err;
};

OutputRun run_with_stdout(const std::vector<std::string>& args, const std::string& config,
                          const char* out_path, bool first_line_only = false) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_path != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A reader that is gone before the program starts: its first write fails, however soon.
  if (!first_line_only) {
    close(out[0]);
    out[0] = -1;
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string variable = "ZORVA_CLI_CONFIG=" + config;
  std::vector<char*> envp{variable.data(), nullptr};
  std::vector<char*> argv{const_cast<char*>(ZORVA_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, ZORVA_BINARY, &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  OutputRun run;
  if (rc != 0) return run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto read_some = [&](int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  while (first_line_only && run.out.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline && read_some(out[0], run.out)) {
  }
  if (first_line_only) run.out.resize(std::min(run.out.size(), run.out.find('\n') + 1));
  if (out[0] >= 0) close(out[0]);  // the reader goes away
  while (std::chrono::steady_clock::now() < deadline && read_some(err[0], run.err)) {
  }
  close(err[0]);
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class OutputFailureTest : public ProgramTest {
 protected:
  void SetUp() override {
    std::string tasks;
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
  ASSERT_EQ(pipe(err), 0);
  close(err[0]);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(err[1], 2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("ZORVA_CLI_CONFIG", (dir_.path() + "/missing.toml").c_str(), 1);
    execl(ZORVA_BINARY, ZORVA_BINARY, "--help", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 141);
}

// A control character in the master's address would cut the URL or change its meaning: it is
// refused before any request, and the message keeps every byte (visible on a terminal).
TEST_F(OutputFailureTest, ControlCharacterInTheMasterAddressIsRefused) {
  std::string address = "http://" + master_.address() + "/x";
  config_ = dir_.write("config.toml", "[master]\naddress = \"" + address + "\\u0000y\"\n");
  using namespace std::string_literals;
  std::string where = std::to_string(address.size());
  ProgramResult r = zorva({"agent", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Unable to get leading master address: The 'master' address " + address +
                       "\0y is formatted incorrectly: Unable to parse address: the address "
                       "holds the control character U+0000 at byte "s +
                       where + ".\n");
  EXPECT_EQ(stderr_on_terminal({"agent", "list"}, config_),
            "Error: Unable to get leading master address: The 'master' address " + address +
                "^@y is formatted incorrectly: Unable to parse address: the address holds the "
                "control character U+0000 at byte " +
                where + ".\r\n");
  EXPECT_EQ(master_.server().request_count(), 0u);
}

// A NUL in the master's answer reaches the message through every wrapper around it.
TEST_F(OutputFailureTest, MessagesNestedAroundClusterTextKeepEveryByte) {
  using namespace std::string_literals;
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
