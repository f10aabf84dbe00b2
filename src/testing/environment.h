#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The caller's environment as "NAME=value" entries with `changes` applied: each variable set to
// its value, or removed when the value is empty.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& changes);

}  // namespace testing_support
