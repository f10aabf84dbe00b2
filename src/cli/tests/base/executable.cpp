#include "cli/tests/base/executable.h"

#include <signal.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "cli/tests/base/temp_dir.h"
#include "cli/util/exceptions.h"
#include "zorva/bytes_literal.h"

namespace cli::tests {

namespace {

// The longest time spent collecting the output of a child that has ended (a descendant of
// the child may still hold the pipe open).
constexpr auto OUTPUT_BOUND = std::chrono::seconds(2);
// How long launch() watches a new child for an early failure. A single look right after the
// start would race with the child: one that fails at once is caught only if it has already
// ended, which on a loaded machine it often has not. The window stays well below the time a
// launcher takes to find out that its cluster program cannot start (a failure after that is
// the later waits' to report, with the launcher's output).
constexpr auto EARLY_FAILURE_WINDOW = std::chrono::milliseconds(150);

}  // namespace

std::string capitalize(const std::string& name) {
  std::string text = name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return text;
}

Executable::Executable() : flags(std::make_shared<Flags>()) {}

Executable::~Executable() {
  // A subclass has stopped its child with its own kill already; this is the plain stop.
  stop_in_destructor();
}

void Executable::stop_in_destructor() {
  if (!proc) return;
  try {
    kill();  // the kill of the class whose destructor runs
  } catch (const std::exception& e) {
    std::cerr << "Stopping " << name << " failed: " << e.what() << std::endl;
  }
  if (proc) {
    // The stop failed before the child was gone: do not leave it running.
    try {
      proc->send(SIGKILL);
      proc->wait(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    } catch (const std::exception&) {
    }
    proc.reset();
  }
}

void Executable::remove_directory_flag(const std::string& key) const {
  if (!flags->contains(key)) return;
  try {
    remove_tree(flags->at(key));
  } catch (const std::exception& e) {
    std::cerr << "Removing " << flags->at(key) << " failed: " << e.what() << std::endl;
  }
}

void Executable::launch() {
  if (proc) throw CLIException(capitalize(name) + " already launched");
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(executable, ec))) {
    throw CLIException(capitalize(name) + " executable not found");
  }
  std::unique_ptr<Process> child;
  try {
    std::vector<std::string> argv;
    if (shell) argv.push_back("/bin/sh");
    argv.push_back(executable);
    for (const auto& [key, value] : *flags) argv.push_back("--" + key + "=" + value);
    Stdio stdio{.input = Stdio::Input::pipe, .pipe_output = true, .error = Stdio::Error::to_output};
    child = std::make_unique<Process>(argv, stdio);
  } catch (const std::exception& e) {
    throw CLIException("Failed to launch '" + executable + "': " + e.what());
  }
  std::optional<int> ended = child->poll();
  for (auto deadline = std::chrono::steady_clock::now() + EARLY_FAILURE_WINDOW;
       !ended && std::chrono::steady_clock::now() < deadline; ended = child->poll()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended && *ended != 0) {
    std::string output =
        read_to_end(child->output(), std::chrono::steady_clock::now() + OUTPUT_BOUND);
    throw CLIException("Failed to launch '" + executable + "': " + zorva::to_byte_literal(output));
  }
  proc = std::move(child);
}

void Executable::kill() {
  if (!proc) return;
  try {
    proc->close_input();
    proc->close_output();
    proc->send(SIGKILL);
    proc->wait();
  } catch (const std::exception& e) {
    throw CLIException("Could not kill " + name + ": " + e.what());
  }
  proc.reset();
}

std::optional<std::string> Executable::failed_child_output() {
  if (!proc) return std::nullopt;
  std::optional<int> ended = proc->poll();
  if (!ended || *ended == 0) return std::nullopt;
  std::string output =
      proc->output() >= 0
          ? read_to_end(proc->output(), std::chrono::steady_clock::now() + OUTPUT_BOUND)
          : std::string();
  return zorva::to_byte_literal(output);
}

}  // namespace cli::tests
