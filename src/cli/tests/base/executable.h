#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/tests/base/flags.h"
#include "cli/tests/base/process.h"

namespace cli::tests {

// One child process started by the scenarios from a launcher of the cluster build tree. Its
// standard input is a pipe the harness never writes to; its standard output and error share a
// second pipe, read only to show the output of a child that has ended.
class Executable {
 public:
  Executable();
  virtual ~Executable();
  Executable(const Executable&) = delete;
  Executable& operator=(const Executable&) = delete;

  // Starts the child; CLIException "{Name} already launched", "{Name} executable not found" or
  // "Failed to launch '{executable}': {error}".
  virtual void launch();
  // Stops a recorded child (SIGKILL) and forgets it; CLIException "Could not kill {name}: {error}".
  virtual void kill();

  std::string name;
  std::string executable;
  bool shell = false;
  std::shared_ptr<Flags> flags;
  std::unique_ptr<Process> proc;

 protected:
  // For destructors: runs `kill` of the class being destroyed when a child is recorded, and
  // reports (never passes on) its failure; a child the kill left behind is killed anyway.
  void stop_in_destructor();
  // Removes a temporary directory named by a flag, reporting a failure.
  void remove_directory_flag(const std::string& key) const;
  // The output of a child that has ended with a non-zero status, in byte-literal notation, and
  // whether there was one.
  std::optional<std::string> failed_child_output();
};

// `name` with its first character in upper case and the others in lower case.
std::string capitalize(const std::string& name);

}  // namespace cli::tests
