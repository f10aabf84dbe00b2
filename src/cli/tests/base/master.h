#pragma once

#include <memory>
#include <string>

#include "cli/config.h"
#include "cli/tests/base/executable.h"

namespace cli::tests {

// The test cluster's master, started from bin/zorva-master.sh of the build tree.
class Master : public Executable {
 public:
  // Masters launched and not yet killed.
  static int count;

  // Completes `flags` in place (ip, port, a new temporary work_dir) and keeps it. Fails with
  // CLIException "Creating more than one master is currently not possible" while a launched
  // master has not been killed; the configuration object's failures pass unchanged.
  explicit Master(std::shared_ptr<Flags> flags = nullptr);
  ~Master() override;

  void launch() override;
  void kill() override;

  std::string addr;
  std::unique_ptr<Config> config;
};

}  // namespace cli::tests
