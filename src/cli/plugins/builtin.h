#pragma once

#include <memory>
#include <vector>

#include "cli/plugins/module.h"

namespace cli::plugins {

// The program's own plugin packages ("cli.plugins.agent" ...) and the modules that define
// their classes ("cli.plugins.agent.main" ...).
std::vector<std::shared_ptr<const Module>> builtin_modules();

// The module of one built-in plugin's main file.
Module agent_module();
Module config_module();
Module framework_module();
Module task_module();

}  // namespace cli::plugins
