#pragma once

#include <string>

#include "cli/config.h"
#include "testing/temp_dir.h"

namespace testing_support {

// A configuration object over a file holding `content`, written into `dir` and named through
// ZORVA_CLI_CONFIG (which is left set for programs the test runs).
cli::Config config_from(const TempDir& dir, const std::string& content);

// A configuration naming the master at `address` ("127.0.0.1:PORT"), plus `extra` TOML.
cli::Config config_for_master(const TempDir& dir, const std::string& address,
                              const std::string& extra = "");

}  // namespace testing_support
