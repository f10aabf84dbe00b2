#pragma once

#include <memory>
#include <string>
#include <utility>

#include "cli/tests/base/process.h"

namespace cli::tests {

// Starts `cmd` (through "/bin/sh -c" when `shell`, else as a program without arguments) with
// its standard input on a new pseudo-terminal and its standard output and error on two pipes,
// in a session of its own. Returns the process and the terminal's master side: the caller
// writes the input there, closes it, and waits for the process.
std::pair<std::unique_ptr<Process>, int> popen_tty(const std::string& cmd, bool shell = true);

}  // namespace cli::tests
