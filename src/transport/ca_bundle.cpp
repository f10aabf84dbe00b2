/*
 * Looks for a certificate bundle beside the executable, and treats file system errors like an
 * absent file.
 */
#include "transport/ca_bundle.h"

#include <filesystem>

namespace transport {

std::string program_ca_bundle() {
  std::error_code ec;
  // This link names the running binary whatever the working directory or argv[0].
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::filesystem::path bundle = program.parent_path() / "cacert.pem";
  return std::filesystem::is_regular_file(bundle, ec) ? bundle.string() : std::string();
}

}  // namespace transport
