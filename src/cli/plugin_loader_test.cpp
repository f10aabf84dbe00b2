/*
 * Checks how plugin paths become modules and how dotted lookups succeed or fail. The fixture
 * enters alpha and beta into the process-wide module table, and the tests then import paths that
 * are known there, must be loaded from disk, or cannot be loaded. Since that table outlives each
 * test, a package loaded by one test stays known to those that run after it.
 */
#include "cli/plugin_loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/util/exceptions.h"
#include "testing/temp_dir.h"

namespace cli {
namespace {

using testing_support::TempDir;

std::vector<std::string> names(const PluginTable& table) {
  std::vector<std::string> out;
  for (const auto& [name, module] : table.entries()) out.push_back(name);
  return out;
}

// Paths of packages that the module table holds, as the built-in ones are held: their
// directories need not exist.
const std::vector<std::string> ENTERED = {"/nowhere/lib/zorva/plugins/alpha",
                                          "/nowhere/lib/zorva/plugins/beta"};

class PluginLoading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ImportModules and GetModule are two suites over one fixture, so this runs for each and
    // replaces the modules with equal ones. Pointers to them must not be carried from one suite to
    // the other.
    for (const char* name : {"alpha", "beta"}) {
      plugins::ModuleTable::instance().add(std::make_shared<const plugins::Module>(plugins::Module{
          .name = std::string("cli.plugins.") + name,
          .constants = {{"PLUGIN_NAME", name}, {"VERSION", std::string(name) + " 1.0"}},
          .classes = {{"Plugin", plugins::PluginFactory()}}}));
    }
  }
};

using ImportModules = PluginLoading;
using GetModule = PluginLoading;

TEST_F(ImportModules, PackagesInTheModuleTableNeedNoDirectory) {
  PluginTable table = import_modules(ENTERED, "plugins");
  EXPECT_EQ(names(table), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(*get_module(table, "beta").module->constant("PLUGIN_NAME"), "beta");
  EXPECT_EQ(*get_module(table, "alpha.VERSION").constant, "alpha 1.0");
  // The factory behind this pointer is an empty std::function: the check shows that the class is
  // found, not that it can be called.
  EXPECT_NE(get_module(table, "alpha.Plugin").plugin_class, nullptr);
}

TEST_F(ImportModules, KnownNamesAreNotReadFromDisk) {
  TempDir dir;
  // A directory named like a package of the module table, holding nothing loadable.
  std::filesystem::create_directories(dir.path() + "/alpha");
  std::vector<std::string> paths = ENTERED;
  // This is a second alpha under another parent. Loading it would throw because it has no
  // plugin.so, so an import without an exception shows that the module table was consulted first.
  paths.push_back(dir.path() + "/alpha");
  PluginTable table = import_modules(paths, "plugins");
  EXPECT_EQ(names(table), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(table.find("alpha")->name, "cli.plugins.alpha");
}

TEST_F(ImportModules, LoadsAnExternalPackageOnceUnderItsName) {
  std::string hello = std::string(ZORVA_TEST_PLUGIN_DIR) + "/hello";
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/hello");  // not loadable, never read
  std::vector<std::string> paths = ENTERED;
  // The loadable directory has to come first: it enters hello into the module table, and the empty
  // one after it is then skipped.
  paths.push_back(hello);
  paths.push_back(dir.path() + "/hello");
  PluginTable table = import_modules(paths, "plugins");
  EXPECT_EQ(names(table), (std::vector<std::string>{"alpha", "beta", "hello"}));
  const plugins::Module* module = get_module(table, "hello").module;
  EXPECT_EQ(module->name, "cli.plugins.hello");
  EXPECT_EQ(*module->constant("SHORT_HELP"), "Says hello");
  // A second import finds everything in the module table.
  PluginTable again = import_modules(paths, "plugins");
  // Equal pointers show that the package was not loaded and entered a second time.
  EXPECT_EQ(again.find("hello"), module);
}

TEST_F(ImportModules, DirectoryWithoutAPackageIsAnUnexpectedFailure) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/empty-plugin");
  // Without a plugin.so the file check fails; the text file written below passes that check and is
  // refused by dlopen.
  EXPECT_THROW(import_modules({dir.path() + "/empty-plugin"}, "plugins"), PluginLoadError);
  dir.write("broken/plugin.so", "not a shared object");
  EXPECT_THROW(import_modules({dir.path() + "/broken"}, "plugins"), PluginLoadError);
}

TEST_F(GetModule, MissingNamesAndMembers) {
  PluginTable table = import_modules(ENTERED, "plugins");
  struct Case {
    std::string path;
    std::string message;
  };
  // The plugin name is checked before the member, so "nope.VERSION" gives the same message as
  // "nope". An unknown member is reported with the module's full dotted name.
  const Case cases[] = {
      {"nope", "Unable to get module: 'nope'"},
      {"nope.VERSION", "Unable to get module: 'nope'"},
      {"alpha.NOPE", "Unable to get module: module 'cli.plugins.alpha' has no attribute 'NOPE'"},
  };
  for (const auto& c : cases) {
    try {
      get_module(table, c.path);
      // Reached only when the lookup does not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.path;
    } catch (const CLIException& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace cli
