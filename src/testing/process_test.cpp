/*
 * Runs Process against real shells and small programs and checks what becomes of the processes and
 * their output. The two group tests share a helper that leaves a `sleep` behind a shell and learns
 * its pid through the output pipe, then look in /proc to see whether it outlived the Process
 * object. The others check the working directory, the output descriptor, the status after a signal
 * and failed starts, each wait there bounded by a deadline.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// Whether `pid` names a process that has not ended (a zombie has ended).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name is in parentheses and may itself contain ')', so the last one counts: in "42
  // (sleep) S 1" the state letter stands two characters after it.
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Starts a shell that leaves a sleeping grandchild behind and reports its process id.
pid_t start_with_grandchild(std::optional<Process>& process, bool group) {
  // The closing `wait` keeps the shell running, so there is still a live child when the caller
  // destroys the object.
  process.emplace(std::vector<std::string>{"/bin/sh", "-c", "sleep 30 & echo $!; wait"},
                  Stdio{.pipe_output = true, .new_process_group = group});
  std::string line;
  char c;
  while (read(process->output(), &c, 1) == 1 && c != '\n') line += c;
  return static_cast<pid_t>(std::stol(line));
}

TEST(Process, DestroyingAGroupLeaderKillsTheWholeGroup) {
  std::optional<Process> process;
  pid_t grandchild = start_with_grandchild(process, true);
  ASSERT_TRUE(alive(grandchild));
  process.reset();
  // Polled because the orphaned `sleep` is not this process's child and its death cannot be waited
  // for directly.
  EXPECT_TRUE(wait_for([&] { return !alive(grandchild); }, 5s));
}

TEST(Process, WithoutAGroupOnlyTheChildIsKilled) {
  std::optional<Process> process;
  pid_t grandchild = start_with_grandchild(process, false);
  process.reset();
  EXPECT_TRUE(alive(grandchild));
  // It outlived its Process on purpose, so the test must end it itself.
  kill(grandchild, SIGKILL);
}

TEST(Process, RunsInTheWorkingDirectoryAndWritesToTheGivenDescriptor) {
  TempDir dir;
  std::string log = dir.path() + "/out.txt";
  { std::ofstream touch(log); }
  int fd = open(log.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Process process({"pwd"}, Stdio{.output_fd = fd, .working_dir = dir.path()});
  close(fd);
  EXPECT_EQ(process.wait(std::chrono::steady_clock::now() + 10s), 0);
  std::stringstream written;
  written << std::ifstream(log).rdbuf();
  EXPECT_EQ(written.str(), dir.path() + "\n");
}

TEST(Process, ReportsASignalAsItsNegativeNumber) {
  Process process({"/bin/sh", "-c", "kill -TERM $$"}, Stdio{});
  EXPECT_EQ(process.wait(std::chrono::steady_clock::now() + 10s), -SIGTERM);
}

TEST(Process, AProgramThatCannotStartFails) {
  TempDir dir;
  EXPECT_THROW(Process({dir.path() + "/missing"}, Stdio{}), std::system_error);
  // `true` exists, so only the missing directory can make this start fail.
  EXPECT_THROW(Process({"true"}, Stdio{.working_dir = dir.path() + "/missing"}), std::system_error);
}

}  // namespace
}  // namespace testing_support
