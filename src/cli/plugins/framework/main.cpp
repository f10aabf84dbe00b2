#include "cli/plugins/framework/main.h"

#include "cli/plugins/builtin.h"
#include "cli/plugins/inspect_output.h"
#include "cli/plugins/leading_master.h"
#include "cli/util/output.h"
#include "cli/util/table.h"
#include "cli/zorva/frameworks.h"
#include "cli/zorva/members.h"
#include "json/access.h"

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

CommandResult Framework::list(const Arguments& argv) {
  std::string master = leading_master(config);
  json::MemberElements frameworks = zorva::get_framework_list(master, *config);
  bool all = arg_flag(argv, "--all");
  bool visible = stdout_is_terminal();
  Table table({"ID", "Active", "Hostname", "Name"});
  if (!frameworks.is_array()) {
    throw json::type_error("'frameworks'", frameworks.type_name(), "array");
  }
  for (std::size_t i = 0; i < frameworks.size(); ++i) {
    simdjson::dom::element framework = frameworks.at(i);
    bool active = json::truthy(zorva::member(framework, "active"));
    if (!all && !active) continue;
    std::string id = table_entry(zorva::text_member(framework, "id"), visible);
    std::string hostname = table_entry(zorva::text_member(framework, "hostname"), visible);
    std::string name = table_entry(zorva::text_member(framework, "name"), visible);
    table.add_row(
        Table::row(std::move(id), active ? "True" : "False", std::move(hostname), std::move(name)));
  }
  std::string out;
  table.append_to(out);
  print_line(std::move(out));
  return std::nullopt;
}

CommandResult Framework::inspect(const Arguments& argv) {
  std::string master = leading_master(config);
  json::Value frameworks = zorva::get_frameworks(master, *config);
  std::string wanted = arg_text(argv, "<framework_id>").value_or("");
  for (simdjson::dom::element framework : zorva::elements(*frameworks, "'frameworks'")) {
    std::string_view id;
    if (zorva::member(framework, "id").get(id) || id != wanted) continue;
    print_inspected(framework, {"tasks", "unreachable_tasks", "completed_tasks"});
  }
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
