/*
 * Merges the process's environment with a map of changes and returns the result as a list sorted
 * by name, in which each name occurs once.
 */
#include "testing/environment.h"

extern char** environ;

namespace testing_support {

std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    // Only the first '=' separates, so "A=b=c" is the variable A with the value "b=c".
    std::size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : changes) {
    if (v.empty()) {
      vars.erase(k);
    } else {
      vars[k] = v;
    }
  }
  std::vector<std::string> entries;
  for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
  return entries;
}

}  // namespace testing_support
