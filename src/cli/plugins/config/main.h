#pragma once

#include "cli/plugins/base.h"

namespace cli::plugins::config {

extern const char* const PLUGIN_NAME;
extern const char* const PLUGIN_CLASS;
extern const char* const VERSION;
extern const char* const SHORT_HELP;

// The "config" command word: the client's own configuration file and plugins.
class Config : public PluginBase {
 public:
  Config(const settings::Settings* settings, const cli::Config* config);

  CommandResult plugins(const Arguments& argv);
  CommandResult show(const Arguments& argv);
};

}  // namespace cli::plugins::config
