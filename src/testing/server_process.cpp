/*
 * Starts programs with their output in a log file, either as a long-running server or as a command
 * run to its end. Both ways go through start(), which sets up the descriptors and gives the child
 * its own process group, so helpers it forks can be signalled with it. ServerProcess asks with
 * SIGTERM before it forces with SIGKILL, while run_logged leaves an overdue command to the Process
 * destructor.
 */
#include "testing/server_process.h"
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testing_support {

namespace {

// A descriptor, closed at the end of its life.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::unique_ptr<Process> start(const std::vector<std::string>& argv,
                               const std::filesystem::path& log,
                               const std::filesystem::path& working_dir) {
  Descriptor input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Appending lets several runs share one log without overwriting each other.
  Descriptor output(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (input.get() < 0 || output.get() < 0) throw std::runtime_error("cannot open " + log.string());
  try {
    // The descriptors need to stay open only until the constructor returns, as the child then has
    // its own; both are closed here on success and on failure.
    return std::make_unique<Process>(argv, Stdio{.input = Stdio::Input::fd,
                                                 .input_fd = input.get(),
                                                 .output_fd = output.get(),
                                                 .error = Stdio::Error::to_output,
                                                 .new_process_group = true,
                                                 .working_dir = working_dir.string()});
  } catch (const std::system_error&) {
    throw std::runtime_error("cannot start " + argv.at(0));
  }
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
                             const std::filesystem::path& working_dir)
    : process_(start(argv, log, working_dir)) {}

ServerProcess::~ServerProcess() { stop(); }

// Also false after stop(), which drops the process.
bool ServerProcess::running() { return process_ && !process_->poll(); }

void ServerProcess::stop() {
  // Lets the destructor follow an explicit stop() without signalling twice.
  if (!process_) return;
  process_->send_group(SIGTERM);
  auto bound = std::chrono::seconds(10);
  // No status within 10 seconds means the child is still running, so the group is killed.
  if (!process_->wait(std::chrono::steady_clock::now() + bound)) {
    process_->send_group(SIGKILL);
    process_->wait(std::chrono::steady_clock::now() + bound);
  }
  process_.reset();
}

std::string find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // For "/usr/bin:/bin" `start` takes the values 0 and 9, then 14, which is past the length of 13
  // and ends the loop.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  // Server programs are often installed in these directories, which an ordinary user's PATH may
  // leave out.
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

int run_logged(const std::vector<std::string>& argv, const std::filesystem::path& log,
               std::chrono::milliseconds bound) {
  std::unique_ptr<Process> process = start(argv, log, {});
  std::optional<int> code = process->wait(std::chrono::steady_clock::now() + bound);
  if (!code) return -1;  // killed with its group when `process` goes away
  // A signal gives a negative code, such as -15 for SIGTERM, reported as plain -1.
  return *code >= 0 ? *code : -1;
}

}  // namespace testing_support
