/*
 * Runs Config::master on small TOML texts and compares the address or the error message with the
 * exact text expected. One helper turns each outcome, returned or thrown, into a string, so the
 * tables can list plain input and output pairs. The last two tests go as far as the ZooKeeper
 * lookup, one with no servers and one against a real server, which is skipped where none can be
 * started.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/config.h"
#include "cli/util/exceptions.h"
#include "testing/config_file.h"
#include "testing/zookeeper_server.h"

namespace cli {
namespace {

using ::testing::StartsWith;

// Marks the kind of failure in the text: "Error: " for a CLIException, another mark for any other
// exception. A case expecting "Error: ..." therefore also fails when the message is right but the
// exception type is wrong.
std::string master_of(const std::string& toml) {
  // Declared before `config`, so it is destroyed after it.
  testing_support::TempDir dir;
  Config config = testing_support::config_from(dir, toml);
  // Config looks at the variable only while it is constructed, so clearing it now does not affect
  // the call below and leaves nothing set for the next test.
  unsetenv("ZORVA_CLI_CONFIG");
  try {
    return config.master();
  } catch (const CLIException& e) {
    return "Error: " + std::string(e.what());
  } catch (const std::exception& e) {
    return "<not a CLIException: " + std::string(e.what()) + ">";
  }
}

TEST(ConfigMaster, AddressOrDefault) {
  struct Case {
    std::string toml;
    std::string result;
  };
  const Case cases[] = {
      {"", "127.0.0.1:5050"},
      {"[agent]\ntimeout = 3\n", "127.0.0.1:5050"},
      {"[master]\naddress = \"10.0.0.1:5050\"\n", "http://10.0.0.1:5050"},
      {"[master]\naddress = \"https://master1:5050\"\nprincipal = \"p\"\n", "https://master1:5050"},
      {"[master]\naddress = \"master1\"\nother = 1\n", "http://master1"},
  };
  for (const auto& c : cases) EXPECT_EQ(master_of(c.toml), c.result) << c.toml;
}

TEST(ConfigMaster, RefusesMalformedMasterTables) {
  struct Case {
    std::string toml;
    std::string message;
  };
  const Case cases[] = {
      {"master = \"10.0.0.1:5050\"\n", "The 'master' field must be a dictionary"},
      {"[[master]]\naddress = \"10.0.0.1:5050\"\n", "The 'master' field must be a dictionary"},
      {"[master]\n",
       "The 'master' field must either contain an 'address' field or a 'zookeeper' dictionary"},
      {"[master]\nprincipal = \"p\"\n",
       "The 'master' field must either contain an 'address' field or a 'zookeeper' dictionary"},
      {"[master]\naddress = \"m:1\"\nzookeeper = {addresses = [\"zk1\"], path = \"/z\"}\n",
       "The 'master' field should only contain  an 'address' field or a 'zookeeper' dictionary "
       "but not both"},
      {"[master]\naddress = \"10.0.0.1\"\n",
       "The 'master' address 10.0.0.1 is formatted incorrectly: Addresses formatted as IP must "
       "contain a port"},
      {"[master]\naddress = \"ftp://m1\"\n",
       "The 'master' address ftp://m1 is formatted incorrectly: Invalid scheme 'ftp' in address"},
      {"[master]\naddress = 5050\n",
       "The 'master' address 5050 is formatted incorrectly: Unable to parse address: expected a "
       "text, got int"},
      {"[master]\nzookeeper = \"zk1\"\n", "The 'zookeeper' field must contain an 'addresses' list"},
      {"[master.zookeeper]\naddresses = \"zk1\"\npath = \"/z\"\n",
       "The 'zookeeper' field must contain an 'addresses' list"},
      {"[master.zookeeper]\npath = \"/z\"\n",
       "The 'zookeeper' field must contain an 'addresses' list"},
      {"[master.zookeeper]\naddresses = [\"zk1\"]\n",
       "The 'zookeeper' field must contain a 'path' field"},
      {"[master.zookeeper]\naddresses = [\"zk1\"]\npath = 5\n",
       "The 'zookeeper' field must contain a 'path' field"},
      {"[master.zookeeper]\naddresses = [\"10.0.0.5\"]\npath = \"zorva\"\n",
       "The 'zookeeper' field 'path' must start with a '/'"},
      {"[master.zookeeper]\naddresses = [\"zk1\"]\npath = \"\"\n",
       "The 'zookeeper' field 'path' must start with a '/'"},
      {"[master.zookeeper]\naddresses = [\"zk1\"]\npath = \"/\"\n",
       "The 'zookeeper' field 'path' should be nested ('/' is not supported)"},
      {"[master.zookeeper]\naddresses = [\"zk1\", \"10.0.0.5\"]\npath = \"/zorva\"\n",
       "The 'zookeeper' address 10.0.0.5 is formatted incorrectly: Addresses formatted as IP "
       "must contain a port"},
      {"[master]\naddress = true\n",
       "The 'master' address True is formatted incorrectly: Unable to parse address: expected a "
       "text, got bool"},
      {"[master]\naddress = 5050.0\n",
       "The 'master' address 5050.0 is formatted incorrectly: Unable to parse address: expected a "
       "text, got float"},
      {"[master.zookeeper]\naddresses = [false, \"zk1\"]\npath = \"/zorva\"\n",
       "The 'zookeeper' address False is formatted incorrectly: Unable to parse address: expected "
       "a text, got bool"},
      {"[master.zookeeper]\naddresses = [\"zk1\", 7]\npath = \"/zorva\"\n",
       "The 'zookeeper' address 7 is formatted incorrectly: Unable to parse address: expected a "
       "text, got int"},
  };
  // The TOML text is printed on failure, since the loop gives no other hint of which row broke.
  for (const auto& c : cases) EXPECT_EQ(master_of(c.toml), "Error: " + c.message) << c.toml;
}

// An empty list is still a list, so it passes the field checks that refuse a missing one, and the
// failure comes from the lookup. Only the start of the message is compared; what follows the last
// colon is left open.
TEST(ConfigMaster, NoZookeeperServerFailsTheLookup) {
  EXPECT_THAT(master_of("[master.zookeeper]\naddresses = []\npath = \"/zorva\"\n"),
              StartsWith("Error: Could not resolve the leading master: Unable to initialize "
                         "Zookeeper Client: "));
}

TEST(ConfigMaster, AsksTheEnsembleForTheLeaderOnEveryCall) {
  std::string reason = testing_support::ZookeeperServer::unavailable_reason();
  // An empty reason means a server can be started; otherwise the test is skipped and not failed.
  if (!reason.empty()) GTEST_SKIP() << "no ZooKeeper server: " << reason;
  testing_support::ZookeeperServer zk;
  std::string toml =
      "[master.zookeeper]\naddresses = [\"" + zk.address() + "\"]\npath = \"/zorva\"\n";
  // Nothing has been created yet, so the path itself is missing, and the lookup's own message
  // appears behind the prefix that master() adds.
  EXPECT_EQ(master_of(toml),
            "Error: Could not resolve the leading master: Unable to get children of /zorva: no "
            "node");
  zk.create("/zorva/json.info_0000000001", R"({"address":{"ip":"127.0.0.1","port":5050}})");
  EXPECT_EQ(master_of(toml), "127.0.0.1:5050");
  // Created later but with the lower sequence number, 0000000000 against 0000000001, this node
  // must take over as leader: the number decides, not the time of creation. Its port is a JSON
  // string where the first node had a number, so both spellings are covered. As with the default,
  // the resolved address carries no scheme.
  zk.create("/zorva/json.info_0000000000", R"({"address":{"ip":"10.1.1.1","port":"5055"}})");
  EXPECT_EQ(master_of(toml), "10.1.1.1:5055");
}

}  // namespace
}  // namespace cli
