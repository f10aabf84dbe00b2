#pragma once

#include "cli/plugins/base.h"

namespace cli::plugins::task {

extern const char* const PLUGIN_NAME;
extern const char* const PLUGIN_CLASS;
extern const char* const VERSION;
extern const char* const SHORT_HELP;

// The "task" command word: the tasks of the cluster and sessions in their containers.
class Task : public PluginBase {
 public:
  Task(const settings::Settings* settings, const Config* config);

  CommandResult attach(const Arguments& argv);
  CommandResult exec(const Arguments& argv);
  CommandResult list(const Arguments& argv);
  CommandResult inspect(const Arguments& argv);
};

}  // namespace cli::plugins::task
