/*
 * Runs the zorva binary through three layers: run_against turns a master's address into TOML,
 * run_with_config stores TOML in a file named by ZORVA_CLI_CONFIG, and run_zorva starts the
 * program.
 */
#include "testing/zorva_program.h"

#include "testing/temp_dir.h"

namespace testing_support {

ProgramResult run_zorva(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) {
  return run_program(ZORVA_BINARY, args, env);
}

ProgramResult run_with_config(const std::string& toml, const std::vector<std::string>& args) {
  // Lives until the result is there, so the file exists throughout the run.
  TempDir dir;
  std::string config = dir.write("config.toml", toml);
  return run_zorva(args, {{"ZORVA_CLI_CONFIG", config}});
}

ProgramResult run_against(const FakeMaster& master, const std::vector<std::string>& args) {
  return run_with_config("[master]\naddress = \"" + master.address() + "\"\n", args);
}

}  // namespace testing_support
