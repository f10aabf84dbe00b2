/*
 * Sets up the master's flags, address and launcher path, and keeps a static count of launched
 * masters around the base class's launch and kill.
 */
#include "cli/tests/base/master.h"

#include <filesystem>

#include "cli/tests/base/cli_test_case.h"
#include "cli/tests/base/temp_dir.h"
#include "cli/tests/constants.h"
#include "cli/util/exceptions.h"

namespace cli::tests {

int Master::count = 0;

Master::Master(std::shared_ptr<Flags> given) {
  if (count > 0) throw CLIException("Creating more than one master is currently not possible");
  if (!given) given = std::make_shared<Flags>();
  given->set_default("ip", TEST_MASTER_IP);
  given->set_default("port", TEST_MASTER_PORT);
  // Not set_default, whose argument would create a directory even when the caller gave one.
  if (!given->contains("work_dir")) given->set("work_dir", make_temp_directory());
  flags = std::move(given);
  name = "master";
  addr = flags->at("ip") + ":" + flags->at("port");
  // ~Master does not run when its constructor throws, so the directory is removed here.
  try {
    config = std::make_unique<Config>(nullptr);
  } catch (...) {
    remove_directory_flag("work_dir");
    throw;
  }
  executable =
      (std::filesystem::path(CLITestCase::ZORVA_BUILD_DIR) / "bin" / ("zorva-" + name + ".sh"))
          .string();
  shell = true;
}

Master::~Master() {
  // The child stops before its work directory goes.
  stop_in_destructor();
  remove_directory_flag("work_dir");
}

void Master::launch() {
  // If this throws, the count stays unchanged.
  Executable::launch();
  ++count;
}

void Master::kill() {
  Executable::kill();
  --count;
}

}  // namespace cli::tests
