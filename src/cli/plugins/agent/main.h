#pragma once

#include "cli/plugins/base.h"

namespace cli::plugins::agent {

extern const char* const PLUGIN_NAME;
extern const char* const PLUGIN_CLASS;
extern const char* const VERSION;
extern const char* const SHORT_HELP;

// The "agent" command word: the cluster's agents.
class Agent : public PluginBase {
 public:
  Agent(const settings::Settings* settings, const Config* config);

  CommandResult list(const Arguments& argv);
};

}  // namespace cli::plugins::agent
