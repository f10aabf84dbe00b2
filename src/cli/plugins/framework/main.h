#pragma once

#include "cli/plugins/base.h"

namespace cli::plugins::framework {

extern const char* const PLUGIN_NAME;
extern const char* const PLUGIN_CLASS;
extern const char* const VERSION;
extern const char* const SHORT_HELP;

// The "framework" command word: the frameworks registered with the master.
class Framework : public PluginBase {
 public:
  Framework(const settings::Settings* settings, const Config* config);

  CommandResult list(const Arguments& argv);
  CommandResult inspect(const Arguments& argv);
};

}  // namespace cli::plugins::framework
