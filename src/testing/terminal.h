#pragma once

#include <functional>
#include <string>

namespace testing_support {

// Runs `fn` with file descriptor 1 on a pseudo-terminal, so the code sees a terminal as its
// standard output, and returns what `fn` wrote to std::cout meanwhile.
std::string stdout_on_terminal(const std::function<void()>& fn);

}  // namespace testing_support
