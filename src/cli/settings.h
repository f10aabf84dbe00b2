#pragma once

#include <string>
#include <vector>

namespace settings {

// Process-wide constants, fixed when the program starts.
struct Settings {
  std::string VERSION;                   // the build's version text, or "Development"
  std::string PROJECT_DIR;               // directory of the running program joined with ".."
  std::vector<std::string> PLUGINS;      // the four built-in plugin directories
  std::string DEFAULT_ZORVA_CLI_CONFIG;  // ~/.zorva/config.toml
};

// The settings of this process, computed on first use.
const Settings& get();

}  // namespace settings
