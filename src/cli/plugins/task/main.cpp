#include "cli/plugins/task/main.h"

#include "cli/plugins/builtin.h"
#include "cli/plugins/unavailable.h"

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
  method("attach", &Task::attach);
  method("exec", &Task::exec);
  method("list", &Task::list);
  method("inspect", &Task::inspect);
}

CommandResult Task::attach(const Arguments&) { throw unavailable(PLUGIN_NAME, "attach"); }

CommandResult Task::exec(const Arguments&) { throw unavailable(PLUGIN_NAME, "exec"); }

CommandResult Task::list(const Arguments&) { throw unavailable(PLUGIN_NAME, "list"); }

CommandResult Task::inspect(const Arguments&) { throw unavailable(PLUGIN_NAME, "inspect"); }

}  // namespace cli::plugins::task

namespace cli::plugins {

Module task_module() {
  return plugin_module<task::Task>("cli.plugins.task.main", {{"PLUGIN_NAME", task::PLUGIN_NAME},
                                                             {"PLUGIN_CLASS", task::PLUGIN_CLASS},
                                                             {"VERSION", task::VERSION},
                                                             {"SHORT_HELP", task::SHORT_HELP}});
}

}  // namespace cli::plugins
