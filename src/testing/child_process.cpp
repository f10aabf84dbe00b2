/*
 * Starts programs with posix_spawnp, their stdin on /dev/null and both output streams appended to
 * a log file, and collects them by polling waitpid. ChildProcess holds on to the pid of a
 * longer-lived child, while run() takes one command from start to end; both rest on spawn() and
 * reap(). A pid_ of -1 means no child is left to signal or wait for, which lets stop() be called
 * again, also from the destructor.
 */
#include "testing/child_process.h"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log,
            const std::filesystem::path& working_dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so this copy must follow the open of stdout for
  // stderr to share the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which stay alive for the whole call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Waits up to `bound` for `pid` to end; returns its wait status, or -1 while it runs.
int reap(pid_t pid, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    // The status is asked for before the clock, so even a bound of zero gets one try.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
                           const std::filesystem::path& working_dir)
    : pid_(spawn(argv, log, working_dir)) {}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    // The waitpid above has freed the pid for reuse; keeping it would let stop() signal an
    // unrelated process.
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  if (reap(pid_, std::chrono::seconds(10)) == -1) {
    kill(pid_, SIGKILL);
    reap(pid_, std::chrono::seconds(10));
  }
  pid_ = -1;
}

std::string find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // With "/a:/b" the entries start at 0 and 3, and the next start, 6, exceeds the length 5 and
  // ends the loop. The <= lets a trailing colon yield one last empty entry, which is looked up
  // relative to the current directory.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

int run(const std::vector<std::string>& argv, const std::filesystem::path& log,
        std::chrono::milliseconds bound) {
  pid_t pid = spawn(argv, log, {});
  int status = reap(pid, bound);
  if (status == -1) {
    kill(pid, SIGKILL);
    reap(pid, std::chrono::seconds(10));
    return -1;
  }
  // Death by a signal also gives -1, the same answer as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
