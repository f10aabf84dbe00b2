#include "cli/plugins/builtin.h"

#include <memory>
#include <vector>

namespace cli::plugins {

std::vector<std::shared_ptr<const Module>> builtin_modules() {
  std::vector<std::shared_ptr<const Module>> modules;
  for (Module main : {agent_module(), config_module(), framework_module(), task_module()}) {
    // The package re-exports every public name of its main module.
    Module package = main;
    package.name = main.name.substr(0, main.name.rfind('.'));
    modules.push_back(std::make_shared<const Module>(std::move(main)));
    modules.push_back(std::make_shared<const Module>(std::move(package)));
  }
  return modules;
}

}  // namespace cli::plugins
