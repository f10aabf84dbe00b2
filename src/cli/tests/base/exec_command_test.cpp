// Running programs as child processes, with pipes or a pseudo-terminal.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/tests/base.h"
#include "cli/tests/base/temp_dir.h"
#include "cli/util/exceptions.h"

namespace cli::tests {
namespace {

using ::testing::HasSubstr;

struct ExecCase {
  const char* what;
  std::vector<std::string> command;
  int returncode;
  std::string out, err;
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.what; }

class ExecCommand : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecCommand, returns_status_and_both_outputs) {
  const ExecCase& c = GetParam();
  // The limit of 10 seconds turns a hang into a failure.
  CommandResult result = exec_command(c.command, {}, {}, 10.0);
  EXPECT_EQ(result.returncode, c.returncode);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

// In line_ends, "\r\n" and the lone "\r" each become one "\n", and the closing "\n\r" becomes two.
// In signal, the shell kills itself with 9, which is reported as -9, and the "x" printed before
// that is kept. The large outputs would hang a reader that drained one stream to its end before
// touching the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecCommand,
    ::testing::Values(
        ExecCase{"status", {"sh", "-c", "echo out; echo err >&2; exit 10"}, 10, "out\n", "err\n"},
        ExecCase{"signal", {"sh", "-c", "printf x; kill -9 $$"}, -9, "x", ""},
        ExecCase{"line_ends", {"printf", "a\r\nb\rc\n\r"}, 0, "a\nb\nc\n\n", ""},
        // More than a pipe holds on both streams at once.
        ExecCase{"large_outputs",
                 {"sh", "-c",
                  "head -c 300000 /dev/zero | tr '\\0' o; "
                  "head -c 300000 /dev/zero | tr '\\0' e >&2"},
                 0,
                 std::string(300000, 'o'),
                 std::string(300000, 'e')}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ExecCommandInput, reads_an_open_file_from_its_start) {
  std::string dir = make_temp_directory();
  std::string file = dir + "/input";
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "one\ntwo\n", 8), 8);
  // The child shares this descriptor's file offset. Without the rewind it would stand at 8, after
  // the text just written, and cat would print nothing.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  CommandResult result = exec_command({"cat"}, {}, fd, 10.0);
  close(fd);
  // Removed before the expectations, so a failed one leaves no directory behind.
  remove_tree(dir);
  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.out, "one\ntwo\n");
}

TEST(ExecCommandEnvironment, replaces_the_whole_environment) {
  // PATH is passed along because nothing is inherited. HOME is left out, so it expands to nothing
  // and the line reads "this:".
  CommandResult result = exec_command(
      {"sh", "-c", "echo \"$ONLY:$HOME\""},
      std::map<std::string, std::string>{{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}}, {}, 10.0);
  EXPECT_EQ(result.out, "this:\n");
}

TEST(ExecCommandStart, program_not_found_is_not_converted) {
  // Tried with the inherited environment and with one of its own, as the program must be looked up
  // in both cases.
  EXPECT_THROW(exec_command({"no-such-program-zorva-test"}), std::system_error);
  EXPECT_THROW(exec_command({"no-such-program-zorva-test"},
                            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}),
               std::system_error);
}

TEST(ExecCommandTimeout, kills_the_child_and_says_so) {
  auto start = std::chrono::steady_clock::now();
  try {
    // The exec matters: it puts sleep in the shell's own process, so the kill ends it and closes
    // the pipes. A sleep left as a separate child would hold them open, and collecting the
    // leftovers could take 5 seconds, past the 3 allowed below.
    exec_command({"sh", "-c", "echo started; exec sleep 1000"}, {}, {}, 0.3);
    ADD_FAILURE() << "no time-out";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(),
                 "Timeout expired: Command '['sh', '-c', 'echo started; exec sleep 1000']' timed "
                 "out after 0.3 seconds");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(PopenTty, standard_input_is_a_terminal_the_caller_writes) {
  // The command reports the terminal first, then echoes a single line, so it ends by itself
  // without needing an end of input.
  auto [process, master] = popen_tty("test -t 0 && echo tty; head -n 1");
  // The newline is needed, as a terminal in its usual line mode passes input on only once a line
  // is complete.
  ASSERT_EQ(write(master, "hello\n", 6), 6);
  std::string out =
      read_to_end(process->output(), std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // Kept open until the output has been read, because closing the master side hangs up the child's
  // terminal.
  close(master);
  EXPECT_EQ(process->wait(std::chrono::steady_clock::now() + std::chrono::seconds(10)), 0);
  EXPECT_EQ(out, "tty\nhello\n");
}

TEST(PopenTty, the_child_leads_a_session_of_its_own) {
  // The equals signs suppress the headings of ps, leaving two bare numbers. A session's id is the
  // process id of its leader, so equal numbers show that the shell leads its session.
  auto [process, master] = popen_tty("ps -o sid= -p $$; ps -o pid= -p $$");
  std::string out =
      read_to_end(process->output(), std::chrono::steady_clock::now() + std::chrono::seconds(10));
  close(master);
  process->wait(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  std::istringstream lines(out);
  long sid = 0, pid = 0;
  lines >> sid >> pid;
  EXPECT_EQ(sid, pid);
  // Also shows that the shell is the very process that was started, with no other in between.
  EXPECT_EQ(pid, process->pid());
}

}  // namespace
}  // namespace cli::tests
