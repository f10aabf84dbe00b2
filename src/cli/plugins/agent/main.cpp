/*
 * Implements the command that lists the cluster's agents as a table. Agent::list finds the master,
 * then has the agent list fetched with an AgentRows sink that turns agents into table rows as they
 * arrive. Failures are rethrown as CLIException with a text that tells fetching from table
 * building, and the table is printed only after both have succeeded.
 */
#include "cli/plugins/agent/main.h"

#include "cli/plugins/builtin.h"
#include "cli/plugins/leading_master.h"
#include "cli/util/compact_table.h"
#include "cli/util/exceptions.h"
#include "cli/util/output.h"
#include "cli/zorva/agents.h"
#include "json/access.h"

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

namespace {

// The rows of the agent table, built as the agents arrive.
class AgentRows : public json::ElementSink {
 public:
  explicit AgentRows(bool visible) : visible_(visible) {}

  // Assigning a new table drops rows gathered so far, so a restarted list does not show agents
  // twice.
  void reset() override { table_ = CompactTable({"Agent ID", "Hostname", "Active"}, visible_); }

  void element(simdjson::dom::element agent) override {
    // All three values are read before the row is added, so an agent without a hostname fails
    // without leaving half a row.
    std::string_view id = json::text_member(agent, "id");
    std::string_view hostname = json::text_member(agent, "hostname");
    bool active = json::truthy(json::member(agent, "active"));
    table_.add_row({id, hostname, active ? "True" : "False"});
  }

  const CompactTable& table() const { return table_; }

 private:
  bool visible_;
  CompactTable table_{{}};
};

}  // namespace

CommandResult Agent::list(const Arguments&) {
  // Resolved outside the try block, so a failure here keeps its own message and is not reported as
  // a failed fetch.
  std::string master = leading_master(config);
  AgentRows rows(stdout_is_terminal());
  json::Member agents;
  try {
    agents = cluster::get_agent_list(master, *config, rows);
  } catch (const std::exception& e) {
    throw CLIException("Unable to get agents from leading master '" + master +
                       "': " + full_message(e));
  }
  // This comes before the type check: an empty list gets the message and a successful result, not
  // a table with headings alone.
  if (!agents.truthy()) {
    print_line("The cluster does not have any agents.");
    return std::nullopt;
  }
  try {
    if (!agents.is_array()) {
      throw json::type_error("'slaves'", agents.type_name(), "array");
    }
    // A failure while building rows is held back until here, so that it is reported as a table
    // error and not as a failed fetch.
    agents.rethrow_sink_failure();
  } catch (const std::exception& e) {
    throw CLIException(std::string("Unable to build table of agents: ") + full_message(e));
  }
  rows.table().print();
  return std::nullopt;
}

}  // namespace cli::plugins::agent

namespace cli::plugins {

// The dotted name matches the one the constructor passes to PluginBase; change both together.
Module agent_module() {
  return plugin_module<agent::Agent>("cli.plugins.agent.main",
                                     {{"PLUGIN_NAME", agent::PLUGIN_NAME},
                                      {"PLUGIN_CLASS", agent::PLUGIN_CLASS},
                                      {"VERSION", agent::VERSION},
                                      {"SHORT_HELP", agent::SHORT_HELP}});
}

}  // namespace cli::plugins
