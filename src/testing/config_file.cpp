/*
 * Builds Config objects from TOML text by writing it to config.toml in the test's directory and
 * pointing ZORVA_CLI_CONFIG at that file.
 */
#include "testing/config_file.h"

#include <cstdlib>

namespace testing_support {

cli::Config config_from(const TempDir& dir, const std::string& content) {
  std::string path = dir.write("config.toml", content);
  setenv("ZORVA_CLI_CONFIG", path.c_str(), 1);
  return cli::Config(nullptr);
}

cli::Config config_for_master(const TempDir& dir, const std::string& address,
                              const std::string& extra) {
  // Bare keys at the start of `extra` still belong to the [master] table.
  return config_from(dir, "[master]\naddress = \"" + address + "\"\n" + extra);
}

}  // namespace testing_support
