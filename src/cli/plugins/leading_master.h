#pragma once

#include <string>

#include "cli/config.h"

namespace cli::plugins {

// The first step of every command that reads the cluster: the leading master's address, or a
// CLIException "Unable to get leading master address: {error}".
std::string leading_master(const Config* config);

}  // namespace cli::plugins
