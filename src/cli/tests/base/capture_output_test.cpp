// In-process capture of what a command prints.
#include <iostream>

#include <gtest/gtest.h>

#include "cli/tests/base.h"
#include "cli/util/exceptions.h"

namespace cli::tests {
namespace {

struct CaptureCase {
  std::string printed;
  std::string captured;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.printed); }

class CaptureOutput : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureOutput, returns_the_text_without_surrounding_white_space) {
  auto print = [](const std::string& text) { std::cout << text; };
  EXPECT_EQ(capture_output(print, GetParam().printed), GetParam().captured);
}

// Only the ends are stripped: "a\n\n  b\n" loses its last newline but keeps the blank line and the
// indent inside.
INSTANTIATE_TEST_SUITE_P(Cases, CaptureOutput,
                         ::testing::Values(CaptureCase{"", ""}, CaptureCase{" \n\t\n", ""},
                                           CaptureCase{"  a line  \n", "a line"},
                                           CaptureCase{"a\n\n  b\n", "a\n\n  b"}));

TEST(CaptureOutputFailure, restores_stdout_and_names_the_failure) {
  std::streambuf* before = std::cout.rdbuf();
  auto failing = [](int) {
    // This text is discarded, because the exception leaves capture_output before the captured text
    // is read.
    std::cout << "lost";
    throw std::runtime_error("it broke");
  };
  try {
    // The 1 merely fills the argument that capture_output passes on; the lambda ignores it.
    capture_output(failing, 1);
    ADD_FAILURE() << "no failure";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(), "Could not get command output: it broke");
  }
  EXPECT_EQ(std::cout.rdbuf(), before);
}

TEST(CaptureOutputFailure, restores_stdout_for_failures_it_does_not_convert) {
  std::streambuf* before = std::cout.rdbuf();
  // ProgramExit passes the handler for std::exception in capture_output unconverted, so std::cout
  // is restored only by the destructor of the capture object during unwinding.
  auto exiting = [](int) { throw ProgramExit{3}; };
  EXPECT_THROW(capture_output(exiting, 1), ProgramExit);
  EXPECT_EQ(std::cout.rdbuf(), before);
}

// The base fixture's once-per-suite set-up names the suite on a line of its own.
class NamedSuite : public CLITestCase {};

TEST_F(NamedSuite, set_up_prints_the_suite_name) {
  // The framework has already run the set-up once for this fixture, so these calls repeat it, and
  // entering the built-in modules must tolerate that. This capture strips the surrounding
  // newlines; the one below shows them.
  EXPECT_EQ(capture_output([](int) { SetUpTestSuite(); }, 0), "NamedSuite");
  StdoutCapture capture;
  SetUpTestSuite();
  EXPECT_EQ(capture.text(), "\nNamedSuite\n");
}

}  // namespace
}  // namespace cli::tests
