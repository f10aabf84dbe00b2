#include "cli/plugins/framework/main.h"

#include "cli/plugins/builtin.h"
#include "cli/plugins/inspect_output.h"
#include "cli/plugins/leading_master.h"
#include "cli/util/compact_table.h"
#include "cli/util/output.h"
#include "cli/zorva/frameworks.h"
#include "json/access.h"

namespace cli::plugins::framework {

const char* const PLUGIN_NAME = "framework";
const char* const PLUGIN_CLASS = "Framework";
const char* const VERSION = "v0.1.0";
const char* const SHORT_HELP = "Interacts with the Zorva Frameworks";

Framework::Framework(const settings::Settings* settings, const Config* config)
    : PluginBase(settings, config, "cli.plugins.framework.main") {
  // list() reads the flag back as "--all" and inspect() the argument as "<framework_id>", so these
  // spellings must change together with the methods.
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

namespace {

// The rows of the framework table, built as the frameworks arrive.
class FrameworkRows : public json::ElementSink {
 public:
  FrameworkRows(bool all, bool visible) : all_(all), visible_(visible) {}

  // Starts the table afresh with its header, dropping rows gathered before. The two settings from
  // the constructor are kept.
  void reset() override { table_ = CompactTable({"ID", "Active", "Hostname", "Name"}, visible_); }

  void element(simdjson::dom::element framework) override {
    // Truthiness decides, not the JSON type: an "active" of 1 counts as active and is shown as
    // "True".
    bool active = json::truthy(json::member(framework, "active"));
    // Leaves before the other members are read, so a hidden framework with no hostname or name
    // does not fail the listing.
    if (!all_ && !active) return;
    std::string_view id = json::text_member(framework, "id");
    std::string_view hostname = json::text_member(framework, "hostname");
    std::string_view name = json::text_member(framework, "name");
    table_.add_row({id, active ? "True" : "False", hostname, name});
  }

  const CompactTable& table() const { return table_; }

 private:
  bool all_, visible_;
  CompactTable table_{{}};
};

[[noreturn]] void not_an_array(const json::Member& frameworks) {
  throw json::type_error("'frameworks'", frameworks.type_name(), "array");
}

}  // namespace

CommandResult Framework::list(const Arguments& argv) {
  std::string master = leading_master(config);
  FrameworkRows rows(arg_flag(argv, "--all"), stdout_is_terminal());
  json::Member frameworks = cluster::get_framework_list(master, *config, rows);
  if (!frameworks.is_array()) not_an_array(frameworks);
  frameworks.rethrow_sink_failure();
  rows.table().print();
  return std::nullopt;
}

CommandResult Framework::inspect(const Arguments& argv) {
  std::string master = leading_master(config);
  InspectedMatches matching(arg_text(argv, "<framework_id>").value_or(""),
                            {"tasks", "unreachable_tasks", "completed_tasks"});
  json::Member frameworks = cluster::get_framework_list(master, *config, matching);
  if (!frameworks.is_array()) not_an_array(frameworks);
  matching.print(frameworks);
  return std::nullopt;
}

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
