#pragma once

#include <string>

#include "cli/exceptions.h"

namespace cli::plugins {

// The failure of a command whose implementation this build does not include.
inline CLIException unavailable(const std::string& plugin, const std::string& command) {
  return CLIException("The '" + plugin + " " + command +
                      "' command is not available in this build");
}

}  // namespace cli::plugins
