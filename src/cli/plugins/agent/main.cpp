#include "cli/plugins/agent/main.h"

#include "cli/plugins/builtin.h"
#include "cli/plugins/unavailable.h"

namespace cli::plugins::agent {

const char* const PLUGIN_NAME = "agent";
const char* const PLUGIN_CLASS = "Agent";
const char* const VERSION = "Zorva CLI Agent Plugin";
const char* const SHORT_HELP = "Interacts with the Zorva agents";

Agent::Agent(const settings::Settings* settings, const Config* config)
    : PluginBase(settings, config, "cli.plugins.agent.main") {
  COMMANDS = {
      {"list",
       {.arguments = {},
        .flags = {},
        .short_help = "List the Zorva agents.",
        .long_help = "List information about the Zorva agents."}},
  };
  method("list", &Agent::list);
}

CommandResult Agent::list(const Arguments&) { throw unavailable(PLUGIN_NAME, "list"); }

}  // namespace cli::plugins::agent

namespace cli::plugins {

Module agent_module() {
  return plugin_module<agent::Agent>("cli.plugins.agent.main",
                                     {{"PLUGIN_NAME", agent::PLUGIN_NAME},
                                      {"PLUGIN_CLASS", agent::PLUGIN_CLASS},
                                      {"VERSION", agent::VERSION},
                                      {"SHORT_HELP", agent::SHORT_HELP}});
}

}  // namespace cli::plugins
