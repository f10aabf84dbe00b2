#pragma once

#include "cli/module.h"

namespace cli::plugins {

// Enters the program's own plugin packages ("cli.plugins.agent" ...) and the modules that define
// their classes ("cli.plugins.agent.main" ...) in the module table, where the plugin loading
// finds them by name. The entry point calls it first, and so do the tests of the built-in
// plugins; calls after the first change nothing.
void add_builtin_modules();

// The module of one built-in plugin's main file, defined with the plugin.
Module agent_module();
Module config_module();
Module framework_module();
Module task_module();

}  // namespace cli::plugins
