/*
 * Checks that the built-in plugins can be loaded by name from the module table and that entering
 * them is idempotent. Each test calls add_builtin_modules itself, so the tests can run in either
 * order or alone.
 */
#include "cli/plugins/builtin.h"

#include <gtest/gtest.h>

#include "cli/plugin_loader.h"

namespace cli::plugins {
namespace {

// The built-in plugins' directories, as the settings name them; none of them exists.
const std::vector<std::string> BUILTIN = {
    "/nowhere/lib/zorva/plugins/agent", "/nowhere/lib/zorva/plugins/config",
    "/nowhere/lib/zorva/plugins/task", "/nowhere/lib/zorva/plugins/framework"};

TEST(BuiltinModules, EachPluginIsAPackageOverItsMainModule) {
  add_builtin_modules();
  // As the directories do not exist, a successful import shows that the modules come from the
  // table and not from disk.
  PluginTable table = import_modules(BUILTIN, "plugins");
  const struct {
    std::string name;
    std::string plugin_class;
  } cases[] = {
      {"agent", "Agent"}, {"config", "Config"}, {"task", "Task"}, {"framework", "Framework"}};
  for (const auto& c : cases) {
    const Module* package = get_module(table, c.name).module;
    // A fatal assertion, because the pointer is dereferenced below.
    ASSERT_NE(package, nullptr) << c.name;
    const Module* main = ModuleTable::instance().find("cli.plugins." + c.name + ".main");
    ASSERT_NE(main, nullptr) << c.name;
    EXPECT_EQ(package->name, "cli.plugins." + c.name);
    EXPECT_EQ(package->constant("PLUGIN_NAME"), c.name);
    EXPECT_EQ(package->constant("PLUGIN_CLASS"), c.plugin_class);
    EXPECT_EQ(package->constants, main->constants) << c.name;
    // The package is a copy of its main module under a shorter name, so the class factory has to
    // be reachable through it too.
    EXPECT_NE(get_module(table, c.name + "." + c.plugin_class).plugin_class, nullptr) << c.name;
  }
  EXPECT_EQ(*get_module(table, "task").module->constant("SHORT_HELP"),
            "Interacts with the tasks running in a Zorva cluster");
  EXPECT_EQ(*get_module(table, "framework.VERSION").constant, "v0.1.0");
}

TEST(BuiltinModules, EnteredOnceWhateverTheCalls) {
  add_builtin_modules();
  const Module* agent = ModuleTable::instance().find("cli.plugins.agent");
  ASSERT_NE(agent, nullptr);
  add_builtin_modules();
  // Comparing addresses shows that the second call did not replace the object; equal contents
  // would not prove that.
  EXPECT_EQ(ModuleTable::instance().find("cli.plugins.agent"), agent);
}

}  // namespace
}  // namespace cli::plugins
