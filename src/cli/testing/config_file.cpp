/*
 * Writes TOML into a temporary directory, points ZORVA_CLI_CONFIG at it and builds a Config.
 */
#include "cli/testing/config_file.h"

#include <cstdlib>

namespace cli::testing {

Config config_from(const testing_support::TempDir& dir, const std::string& content) {
  std::string path = dir.write("config.toml", content);
  setenv("ZORVA_CLI_CONFIG", path.c_str(), 1);
  return Config(nullptr);
}

Config config_for_master(const testing_support::TempDir& dir, const std::string& address,
                         const std::string& extra) {
  // `extra` follows the address line, so bare keys in it belong to [master] until it opens another
  // table.
  return config_from(dir, "[master]\naddress = \"" + address + "\"\n" + extra);
}

}  // namespace cli::testing
