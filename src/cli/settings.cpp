/*
 * Builds the process's settings once, from a build macro, the location of the running executable
 * and the user's home directory, and hands out a reference to that single object.
 */
#include "cli/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "version.h"

namespace settings {
namespace {

std::string build_version() {
#ifdef ZORVA_BUILD_VERSION
  return ZORVA_BUILD_VERSION;
#else
  return "Development";
#endif
}

std::string program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A link that cannot be read gives "." instead of an exception, so PROJECT_DIR becomes "./..".
  if (ec) return ".";
  return exe.parent_path().string();
}

std::string home_dir() {
  // An empty HOME counts as unset and falls through to the user's password entry, then to "/".
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

Settings make() {
  Settings s;
  s.VERSION = build_version();
  // The ".." is joined as text and not resolved: a program in /opt/z/bin gives "/opt/z/bin/..".
  s.PROJECT_DIR = program_dir() + "/..";
  for (const char* name : {"agent", "config", "task", "framework"}) {
    s.PLUGINS.push_back(s.PROJECT_DIR + "/lib/zorva/plugins/" + name);
  }
  s.DEFAULT_ZORVA_CLI_CONFIG = home_dir() + "/.zorva/config.toml";
  return s;
}

}  // namespace

const Settings& get() {
  static const Settings settings = make();
  return settings;
}

}  // namespace settings
