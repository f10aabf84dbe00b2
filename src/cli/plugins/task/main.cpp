#include "cli/plugins/task/main.h"

#include "cli/plugins/builtin.h"
#include "cli/plugins/inspect_output.h"
#include "cli/plugins/leading_master.h"
#include "cli/util/compact_table.h"
#include "cli/util/exceptions.h"
#include "cli/util/output.h"
#include "cli/zorva/task_io.h"
#include "cli/zorva/tasks.h"
#include "json/access.h"

namespace cli::plugins::task {

const char* const PLUGIN_NAME = "task";
const char* const PLUGIN_CLASS = "Task";
const char* const VERSION = "Zorva CLI Task Plugin";
const char* const SHORT_HELP = "Interacts with the tasks running in a Zorva cluster";

Task::Task(const settings::Settings* settings, const Config* config)
    : PluginBase(settings, config, "cli.plugins.task.main") {
  COMMANDS = {
      {"attach",
       {.arguments = {"<task-id>"},
        .flags = {{"--no-stdin", "do not attach a stdin [default: False]"}},
        .short_help = "Attach the CLI to the stdio of a running task",
        .long_help = "\n"
                     "                Attach the CLI to the stdio of a running task\n"
                     "                To detach type the sequence CTRL-p CTRL-q."}},
      {"exec",
       {.arguments = {"<task-id>", "<command>", "[<args>...]"},
        .flags = {{"-i --interactive", "interactive [default: False]"},
                  {"-t --tty", "tty [default: False]"}},
        .short_help = "Execute commands in a task's container",
        .long_help = "Execute commands in a task's container"}},
      {"list",
       {.arguments = {},
        .flags = {{"-a --all", "list all tasks, not only running [default: False]"}},
        .short_help = "List all running tasks in a Zorva cluster",
        .long_help = "List all running tasks in a Zorva cluster"}},
      {"inspect",
       {.arguments = {"<task_id>"},
        .flags = {},
        .short_help = "Return low-level information on the task",
        .long_help = "Return low-level information on the task"}},
  };
  // The names bound here repeat the keys of COMMANDS, and the handlers look up arguments and flags
  // by the spellings declared there, so a rename has to be made in both places.
  method("attach", &Task::attach);
  method("exec", &Task::exec);
  method("list", &Task::list);
  method("inspect", &Task::inspect);
}

CommandResult Task::attach(const Arguments& argv) {
  std::string master = leading_master(config);
  cluster::TaskIO task_io(master, *config, arg_text(argv, "<task-id>").value_or(""));
  return task_io.attach(arg_flag(argv, "--no-stdin"));
}

CommandResult Task::exec(const Arguments& argv) {
  std::string master = leading_master(config);
  cluster::TaskIO task_io(master, *config, arg_text(argv, "<task-id>").value_or(""));
  return task_io.exec(arg_text(argv, "<command>").value_or(""), arg_words(argv, "<args>"),
                      arg_flag(argv, "--interactive"), arg_flag(argv, "--tty"));
}

namespace {

// The rows of the task table, built as the tasks arrive.
class TaskRows : public json::ElementSink {
 public:
  TaskRows(bool all, bool visible) : all_(all), visible_(visible) {}

  void reset() override {
    // Assigning a new table drops earlier rows and puts the headers in place of the column-less
    // table the member starts with.
    table_ = CompactTable({"ID", "State", "Framework ID", "Executor ID"}, visible_);
  }

  void element(simdjson::dom::element task) override {
    std::string_view state = "UNKNOWN";
    simdjson::dom::element statuses = json::member(task, "statuses");
    // An empty list leaves the state at UNKNOWN; without this guard size() - 1 would wrap round to
    // a huge index.
    if (json::truthy(statuses)) {
      simdjson::dom::array list = json::elements(statuses, "'statuses'");
      // The last entry decides: STARTING followed by RUNNING gives TASK_RUNNING. The task's own
      // top-level state is not consulted.
      state = json::text_member(list.at(list.size() - 1), "state");
    }
    // Filtering comes before the remaining fields are read, so a skipped task that lacks an id
    // raises no error, while the same task fails under --all.
    if (!all_ && state != "TASK_RUNNING") return;
    std::string_view id = json::text_member(task, "id");
    std::string_view framework_id = json::text_member(task, "framework_id");
    table_.add_row({id, state, framework_id, json::text_member(task, "executor_id")});
  }

  const CompactTable& table() const { return table_; }

 private:
  bool all_, visible_;
  CompactTable table_{{}};
};

}  // namespace

CommandResult Task::list(const Arguments& argv) {
  std::string master = leading_master(config);
  TaskRows rows(arg_flag(argv, "--all"), stdout_is_terminal());
  json::Member tasks;
  try {
    tasks = cluster::get_task_list(master, *config, rows);
  } catch (const std::exception& e) {
    throw CLIException("Unable to get tasks from leading master '" + master +
                       "': " + full_message(e));
  }
  if (!tasks.truthy()) {
    print_line("There are no tasks running in the cluster.");
    return std::nullopt;
  }
  try {
    if (!tasks.is_array()) {
      throw json::type_error("'tasks'", tasks.type_name(), "array");
    }
    tasks.rethrow_sink_failure();
  } catch (const std::exception& e) {
    throw CLIException(std::string("Unable to build table of tasks: ") + full_message(e));
  }
  rows.table().print();
  return std::nullopt;
}

CommandResult Task::inspect(const Arguments& argv) {
  std::string master = leading_master(config);
  InspectedMatches matching(arg_text(argv, "<task_id>").value_or(""));
  json::Member tasks = cluster::get_task_list(master, *config, matching);
  if (!tasks.is_array()) {
    throw json::type_error("'tasks'", tasks.type_name(), "array");
  }
  matching.print(tasks);
  return std::nullopt;
}

}  // namespace cli::plugins::task

namespace cli::plugins {

Module task_module() {
  return plugin_module<task::Task>("cli.plugins.task.main", {{"PLUGIN_NAME", task::PLUGIN_NAME},
                                                             {"PLUGIN_CLASS", task::PLUGIN_CLASS},
                                                             {"VERSION", task::VERSION},
                                                             {"SHORT_HELP", task::SHORT_HELP}});
}

}  // namespace cli::plugins
