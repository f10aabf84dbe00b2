#pragma once

#include <string>

#include "cli/config.h"
#include "cli/testing/program.h"

namespace cli::testing {

// A configuration object over a file holding `content`, written into `dir` and named through
// ZORVA_CLI_CONFIG (which is left set for programs the test runs).
Config config_from(const testing_support::TempDir& dir, const std::string& content);

// A configuration naming the master at `address` ("127.0.0.1:PORT"), plus `extra` TOML.
Config config_for_master(const testing_support::TempDir& dir, const std::string& address,
                         const std::string& extra = "");

}  // namespace cli::testing
