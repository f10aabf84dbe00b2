/*
 * Turns plugin directory paths into a table of modules and resolves dotted lookups in it.
 * join_plugin_paths gathers the paths, import_modules takes each module from the process-wide
 * ModuleTable or loads its plugin.so, and get_module searches the resulting PluginTable. That
 * table holds plain pointers, so its modules must stay in the ModuleTable for as long as it is
 * used.
 */
#include "cli/plugin_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>

#include "cli/util/exceptions.h"

namespace cli {

void PluginTable::set(const std::string& name, const plugins::Module* module) {
  // A repeated name gets the new module but keeps its old position, so the order of entries stays
  // stable.
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = module;
      return;
    }
  }
  entries_.emplace_back(name, module);
}

const plugins::Module* PluginTable::find(const std::string& name) const {
  for (const auto& entry : entries_) {
    if (entry.first == name) return entry.second;
  }
  return nullptr;
}

std::vector<std::string> join_plugin_paths(const settings::Settings* settings,
                                           const Config& config) {
  std::vector<std::string> paths;
  if (settings != nullptr) paths = settings->PLUGINS;
  std::vector<std::string> configured;
  try {
    configured = config.plugins();
  } catch (const std::exception& e) {
    // Callers see one exception type for a bad configuration; only the message of the original is
    // kept.
    throw CLIException(e.what());
  }
  paths.insert(paths.end(), configured.begin(), configured.end());
  return paths;
}

namespace {

// Loads the package directory `parent/name`: its shared object `plugin.so` exports the
// function that returns the package's module. The library stays loaded for the whole run.
const plugins::Module& load_package(const std::string& parent, const std::string& name,
                                    const std::string& dotted_name) {
  std::string dir = (parent.empty() ? std::string(".") : parent) + "/" + name;
  std::string library = dir + "/plugin.so";
  std::error_code ec;
  // The error_code overload returns false where the other would throw a filesystem_error, so an
  // unreadable path ends as a PluginLoadError too.
  if (!std::filesystem::is_regular_file(library, ec)) {
    throw PluginLoadError("No plugin package named '" + name + "' in '" +
                          (parent.empty() ? std::string(".") : parent) + "': missing " + library);
  }
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a command. RTLD_LOCAL
  // keeps one package's symbols from resolving references in libraries loaded later.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw PluginLoadError("Cannot load plugin package '" + name + "': " + dlerror());
  }
  auto entry = reinterpret_cast<zorva_plugin_module_fn>(dlsym(handle, ZORVA_PLUGIN_ENTRY_POINT));
  if (entry == nullptr) {
    throw PluginLoadError("Plugin package '" + name + "' does not export " +
                          ZORVA_PLUGIN_ENTRY_POINT);
  }
  const plugins::Module* module = entry();
  if (module == nullptr) {
    throw PluginLoadError("Plugin package '" + name + "' returned no module");
  }
  // Enter the package under the dotted name it was loaded as; the object itself belongs to
  // the library, which is never unloaded.
  auto entered = std::make_shared<plugins::Module>(*module);
  // The library's own module is const, so the name is set on a copy; the copied factories still
  // run code inside the library.
  entered->name = dotted_name;
  return plugins::ModuleTable::instance().add(std::move(entered));
}

}  // namespace

PluginTable import_modules(const std::vector<std::string>& package_paths,
                           const std::string& module_type) {
  PluginTable table;
  for (const auto& path : package_paths) {
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string parent;
    if (slash != std::string::npos) {
      parent = path.substr(0, slash);
      while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
      // "/alpha" leaves an empty parent, which load_package would take for the current directory,
      // so the root is put back. "a//b" gives parent "a" and name "b".
      if (parent.empty()) parent.assign(1, '/');
    }
    std::string dotted = "cli." + module_type + "." + name;
    const plugins::Module* module = plugins::ModuleTable::instance().find(dotted);
    // A name already in the module table wins over the path: of two directories called hello, the
    // first is loaded and the second is never opened.
    if (module == nullptr) module = &load_package(parent, name, dotted);
    table.set(name, module);
  }
  return table;
}

ModuleMember get_module(const PluginTable& modules, const std::string& import_path) {
  std::size_t dot = import_path.find('.');
  std::string first = import_path.substr(0, dot);
  const plugins::Module* module = modules.find(first);
  if (module == nullptr) throw CLIException("Unable to get module: '" + first + "'");
  ModuleMember member;
  // This must return before dot + 1 is computed: npos + 1 wraps to 0, and the whole name would be
  // looked up as a member.
  if (dot == std::string::npos) {
    member.module = module;
    return member;
  }
  std::string rest = import_path.substr(dot + 1);
  // Only the first dot splits, so "a.b.c" looks for "b.c" in "a". A constant hides a class of the
  // same name.
  if (auto it = module->constants.find(rest); it != module->constants.end()) {
    member.constant = &it->second;
  } else if (auto cls = module->classes.find(rest); cls != module->classes.end()) {
    member.plugin_class = &cls->second;
  } else {
    throw CLIException("Unable to get module: module '" + module->name + "' has no attribute '" +
                       rest + "'");
  }
  return member;
}

}  // namespace cli
