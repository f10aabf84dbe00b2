#include "cli/plugins/builtin.h"

#include <memory>
#include <mutex>

namespace cli::plugins {

void add_builtin_modules() {
  // Once: entering a module again would replace the object that earlier lookups point to.
  static std::once_flag once;
  std::call_once(once, [] {
    for (Module main : {agent_module(), config_module(), framework_module(), task_module()}) {
      // The package re-exports every public name of its main module.
      Module package = main;
      package.name = main.name.substr(0, main.name.rfind('.'));
      ModuleTable::instance().add(std::make_shared<const Module>(std::move(main)));
      ModuleTable::instance().add(std::make_shared<const Module>(std::move(package)));
    }
  });
}

}  // namespace cli::plugins
