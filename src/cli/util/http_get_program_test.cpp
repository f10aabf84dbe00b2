// The certificate bundle beside the program: the program as users install it, with and
// without a "cacert.pem" next to it, against a real HTTPS master.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/program.h"
#include "testing/temp_dir.h"
#include "testing/tls_server.h"
#include "testing/zorva_program.h"

namespace cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ProgramCertificateBundle, HttpsMasterIsVerifiedAgainstTheBundleBesideTheProgram) {
  std::string reason = testing_support::TlsServer::unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << "no TLS peer: " << reason;
  testing_support::TlsServer tls;
  testing_support::TempDir dir;
  std::string config = dir.write("config.toml", "[master]\naddress = \"" + tls.url() + "\"\n");
  std::filesystem::path installed = std::filesystem::path(dir.path()) / "bin";
  std::filesystem::create_directories(installed);
  std::filesystem::copy_file(ZORVA_BINARY, installed / "zorva");
  std::filesystem::copy_file(tls.certificate(), installed / "cacert.pem");

  auto trusted = testing_support::run_program((installed / "zorva").string(), {"agent", "list"},
                                              {{"ZORVA_CLI_CONFIG", config}});
  EXPECT_EQ(trusted.err, "");
  EXPECT_EQ(trusted.out, "Agent ID  Hostname  Active  \na1        tls-host  True    \n");
  EXPECT_EQ(trusted.status, 0);

  // The program of the build tree has no bundle beside it: the system's does not know the
  // test certificate.
  auto refused = testing_support::run_zorva({"agent", "list"}, {{"ZORVA_CLI_CONFIG", config}});
  EXPECT_THAT(refused.err,
              StartsWith("Error: Unable to get agents from leading master '" + tls.url() +
                         "': Could not open '/slaves' on master: "
                         "Unable to open url '" +
                         tls.url() + "/slaves': "));
  EXPECT_THAT(refused.err, HasSubstr("certificate"));
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.status, 1);
}

}  // namespace
}  // namespace cli
