/*
 * Exercises import_modules and get_module through the tables they produce. The built-in paths
 * point nowhere, so tests that use them show that known plugins resolve by the last path component
 * alone. Other tests put real or deliberately useless directories beside them to see which paths
 * get loaded. Lookups then go through dotted names, and failures are checked by exception type or
 * exact message.
 */
#include "cli/util/plugins.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/exceptions.h"
#include "testing/temp_dir.h"

namespace cli {
namespace {

using testing_support::TempDir;

// Copies the names in the order entries() yields them, so comparing against a vector checks both
// the order of import and the absence of duplicates.
std::vector<std::string> names(const PluginTable& table) {
  std::vector<std::string> out;
  for (const auto& [name, module] : table.entries()) out.push_back(name);
  return out;
}

// The order matters: the tests expect table entries in exactly this sequence, with external
// plugins after them.
const std::vector<std::string> BUILTIN = {
    "/nowhere/lib/zorva/plugins/agent", "/nowhere/lib/zorva/plugins/config",
    "/nowhere/lib/zorva/plugins/task", "/nowhere/lib/zorva/plugins/framework"};

TEST(ImportModules, BuiltinPathsNeedNotExist) {
  PluginTable table = import_modules(BUILTIN, "plugins");
  EXPECT_EQ(names(table), (std::vector<std::string>{"agent", "config", "task", "framework"}));
  // The three lookups cover the three kinds of result: a bare name fills module, while a dotted
  // name fills constant or plugin_class depending on the member it reaches.
  EXPECT_EQ(*get_module(table, "task").module->constant("SHORT_HELP"),
            "Interacts with the tasks running in a Zorva cluster");
  EXPECT_EQ(*get_module(table, "framework.VERSION").constant, "v0.1.0");
  EXPECT_NE(get_module(table, "agent.Agent").plugin_class, nullptr);
}

TEST(ImportModules, KnownNamesAreNotReadFromDisk) {
  TempDir dir;
  // A directory named like a built-in plugin, holding nothing loadable.
  std::filesystem::create_directories(dir.path() + "/agent");
  std::vector<std::string> paths = BUILTIN;
  paths.push_back(dir.path() + "/agent");
  PluginTable table = import_modules(paths, "plugins");
  // Five paths go in and four names come out: the second path ending in "agent" adds no entry.
  EXPECT_EQ(names(table), (std::vector<std::string>{"agent", "config", "task", "framework"}));
  EXPECT_EQ(table.find("agent")->name, "cli.plugins.agent");
}

TEST(ImportModules, LoadsAnExternalPackageOnceUnderItsName) {
  // The loadable package must precede the empty directory in paths: both end in "hello", and the
  // first one to claim the name is the one used.
  std::string hello = std::string(ZORVA_TEST_PLUGIN_DIR) + "/hello";
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/hello");  // not loadable, never read
  std::vector<std::string> paths = BUILTIN;
  paths.push_back(hello);
  paths.push_back(dir.path() + "/hello");
  PluginTable table = import_modules(paths, "plugins");
  EXPECT_EQ(names(table),
            (std::vector<std::string>{"agent", "config", "task", "framework", "hello"}));
  const plugins::Module* module = get_module(table, "hello").module;
  EXPECT_EQ(module->name, "cli.plugins.hello");
  EXPECT_EQ(*module->constant("SHORT_HELP"), "Says hello");
  // A second import finds everything in the module table.
  PluginTable again = import_modules(paths, "plugins");
  // Comparing pointers, not contents, shows that both tables refer to the same module object
  // rather than to two loaded copies.
  EXPECT_EQ(again.find("hello"), module);
}

TEST(ImportModules, DirectoryWithoutAPackageIsAnUnexpectedFailure) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/empty-plugin");
  // A directory with no package in it fails here, and a plugin.so that is not a shared object
  // fails below; both must surface as PluginLoadError, as EXPECT_THROW rejects other exception
  // types.
  EXPECT_THROW(import_modules({dir.path() + "/empty-plugin"}, "plugins"), PluginLoadError);
  dir.write("broken/plugin.so", "not a shared object");
  EXPECT_THROW(import_modules({dir.path() + "/broken"}, "plugins"), PluginLoadError);
}

TEST(GetModule, MissingNamesAndMembers) {
  PluginTable table = import_modules(BUILTIN, "plugins");
  struct Case {
    std::string path;
    std::string message;
  };
  // For a dotted path the message depends on which part is missing: "nope.VERSION" reports only
  // 'nope', while "agent.NOPE" reports the full module name and the member.
  const Case cases[] = {
      {"nope", "Unable to get module: 'nope'"},
      {"nope.VERSION", "Unable to get module: 'nope'"},
      {"agent.NOPE", "Unable to get module: module 'cli.plugins.agent' has no attribute 'NOPE'"},
  };
  for (const auto& c : cases) {
    try {
      get_module(table, c.path);
      ADD_FAILURE() << c.path;
    } catch (const CLIException& e) {
      // The message is a std::string, so this compares text and not pointers.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace cli
