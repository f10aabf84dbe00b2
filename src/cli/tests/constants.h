#pragma once

#include <filesystem>
#include <string>

namespace cli::tests {

// The test cluster's fixed addresses.
inline const std::string TEST_MASTER_IP = "127.0.0.1";
inline const std::string TEST_MASTER_PORT = "9090";
inline const std::string TEST_AGENT_IP = "127.0.0.1";
inline const std::string TEST_AGENT_PORT = "9091";

// The harness's own location for a program file at `program`: the directory cli/tests below
// the directory that holds it, with symbolic links resolved.
std::string test_directory(const std::filesystem::path& program);

// The target of the running process's own executable link.
std::filesystem::path running_program();

// cli/tests below the running program's directory, and the sample files' directory below it.
inline const std::string TEST_DIRECTORY = test_directory(running_program());
inline const std::string TEST_DATA_DIRECTORY = (std::filesystem::path(TEST_DIRECTORY) / "data");

}  // namespace cli::tests
