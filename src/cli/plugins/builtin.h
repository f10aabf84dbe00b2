#pragma once

#include "cli/module.h"

namespace cli::plugins {

// The module of one built-in plugin's main file. builtin_modules() (declared beside the module
// table it fills) is defined with these and makes the packages from them.
Module agent_module();
Module config_module();
Module framework_module();
Module task_module();

}  // namespace cli::plugins
