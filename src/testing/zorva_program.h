#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/fake_master.h"
#include "testing/program.h"

namespace testing_support {

// The zorva program built with the tests, run with `args` and the given variables added to (or,
// with an empty value, removed from) the environment.
ProgramResult run_zorva(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {});

// Runs the zorva program with a configuration file holding `toml`.
ProgramResult run_with_config(const std::string& toml, const std::vector<std::string>& args);

// Runs the zorva program with a configuration that names `master` as the leading master.
ProgramResult run_against(const FakeMaster& master, const std::vector<std::string>& args);

}  // namespace testing_support
