#pragma once

// Every name of the scenario harness in one place: the base fixture, the cluster processes
// and the ways to run a command and to wait for the cluster.

#include "cli/tests/base/agent.h"           // IWYU pragma: export
#include "cli/tests/base/capture_output.h"  // IWYU pragma: export
#include "cli/tests/base/cli_test_case.h"   // IWYU pragma: export
#include "cli/tests/base/exec_command.h"    // IWYU pragma: export
#include "cli/tests/base/executable.h"      // IWYU pragma: export
#include "cli/tests/base/flags.h"           // IWYU pragma: export
#include "cli/tests/base/master.h"          // IWYU pragma: export
#include "cli/tests/base/popen_tty.h"       // IWYU pragma: export
#include "cli/tests/base/task.h"            // IWYU pragma: export
#include "cli/tests/base/timeout.h"         // IWYU pragma: export
#include "cli/tests/base/wait_for_task.h"   // IWYU pragma: export
