#pragma once

#include "testing/process.h"

namespace cli::tests {

// The harness starts its children with the tests' one child-process helper.
using testing_support::Process;
using testing_support::read_both;
using testing_support::read_to_end;
using testing_support::Stdio;

}  // namespace cli::tests
