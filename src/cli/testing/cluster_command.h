#pragma once

#include <string>
#include <vector>

#include "cli/testing/fake_master.h"
#include "cli/testing/program.h"

namespace cli::testing {

// Runs the zorva program with a configuration file holding `toml`.
testing_support::ProgramResult run_with_config(const std::string& toml,
                                               const std::vector<std::string>& args);

// Runs the zorva program with a configuration that names `master` as the leading master.
testing_support::ProgramResult run_against(const FakeMaster& master,
                                           const std::vector<std::string>& args);

// A table line: each entry padded with blanks to its column's width plus two.
std::string table_line(const std::vector<std::pair<std::string, std::size_t>>& cells);

}  // namespace cli::testing
