#include "cli/plugins/framework/main.h"

#include "cli/plugins/builtin.h"
#include "cli/plugins/unavailable.h"

namespace cli::plugins::framework {

const char* const PLUGIN_NAME = "framework";
const char* const PLUGIN_CLASS = "Framework";
const char* const VERSION = "v0.1.0";
const char* const SHORT_HELP = "Interacts with the Zorva Frameworks";

Framework::Framework(const settings::Settings* settings, const Config* config)
    : PluginBase(settings, config, "cli.plugins.framework.main") {
  COMMANDS = {
      {"list",
       {.arguments = {},
        .flags = {{"-a --all", "include inactive frameworks"}},
        .short_help = "List the Zorva frameworks.",
        .long_help = "List information about the Zorva frameworks."}},
      {"inspect",
       {.arguments = {"<framework_id>"},
        .flags = {},
        .short_help = "Return low-level information on the framework.",
        .long_help = "Return low-level information on the framework."}},
  };
  method("list", &Framework::list);
  method("inspect", &Framework::inspect);
}

CommandResult Framework::list(const Arguments&) { throw unavailable(PLUGIN_NAME, "list"); }

CommandResult Framework::inspect(const Arguments&) { throw unavailable(PLUGIN_NAME, "inspect"); }

}  // namespace cli::plugins::framework

namespace cli::plugins {

Module framework_module() {
  return plugin_module<framework::Framework>("cli.plugins.framework.main",
                                             {{"PLUGIN_NAME", framework::PLUGIN_NAME},
                                              {"PLUGIN_CLASS", framework::PLUGIN_CLASS},
                                              {"VERSION", framework::VERSION},
                                              {"SHORT_HELP", framework::SHORT_HELP}});
}

}  // namespace cli::plugins
