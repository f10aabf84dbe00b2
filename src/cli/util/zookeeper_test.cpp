#include "cli/util/zookeeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/util/exceptions.h"
#include "testing/free_port.h"
#include "testing/zookeeper_server.h"

namespace cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string failure(const std::vector<std::string>& addresses, const std::string& path,
                    std::chrono::milliseconds start = std::chrono::seconds(15)) {
  try {
    return "no failure, leader " + zookeeper_resolve_leader(addresses, path, start);
  } catch (const CLIException& e) {
    return e.what();
  }
}

TEST(ZookeeperHosts, AddsTheDefaultPortWhereNoneIsGiven) {
  EXPECT_EQ(zookeeper_hosts({"zk1", "zk2:2182", "10.0.0.5:1"}), "zk1:2181,zk2:2182,10.0.0.5:1");
  EXPECT_EQ(zookeeper_hosts({}), "");
}

TEST(ZookeeperLeader, ServersThatCannotBeReachedFailTheStart) {
  int closed = testing_support::free_port();
  auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(failure({"127.0.0.1:" + std::to_string(closed)}, "/zorva", std::chrono::seconds(1)),
              StartsWith("Unable to initialize Zookeeper Client: no session with '127.0.0.1:"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(failure({}, "/zorva"), StartsWith("Unable to initialize Zookeeper Client: "));
}

class ZookeeperLeaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string reason = testing_support::ZookeeperServer::unavailable_reason();
    if (!reason.empty()) return;
    server_ = new testing_support::ZookeeperServer();
    server_->create("/zorva/json.info_0002", R"({"address":{"ip":"10.0.0.2","port":5052}})");
    server_->create("/zorva/json.info_0001",
                    R"({"pid":"x","address":{"ip":"10.0.0.1","port":5051}})");
    server_->create("/zorva/other", "not json, never read");
    server_->create("/zorva/log_replicas", "");
    server_->create("/skip/json.info_1", R"({"address":{"ip":"10.0.0.9"}})");
    server_->create("/skip/json.info_2", R"({"hostname":"m2"})");
    server_->create("/skip/json.info_3", R"({"address":{"ip":"m3","port":"5050"}})");
    server_->create("/none/json.info_1", R"({"address":{"port":1}})");
    server_->create("/none/json.info_2", R"([1, 2])");
    server_->create("/none/leader", R"({"address":{"ip":"10.0.0.7","port":1}})");
    server_->create("/bad/json.info_1", "<not json>");
    server_->create("/bad/json.info_2", R"({"address":{"ip":"10.0.0.2","port":5050}})");
    server_->create("/empty/child", "");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) {
      GTEST_SKIP() << "no ZooKeeper server: "
                   << testing_support::ZookeeperServer::unavailable_reason();
    }
  }
  static testing_support::ZookeeperServer* server_;
};

testing_support::ZookeeperServer* ZookeeperLeaderTest::server_ = nullptr;

TEST_F(ZookeeperLeaderTest, TakesTheFirstEntryInNameOrderThatHasAnAddress) {
  std::vector<std::string> servers = {server_->address()};
  EXPECT_EQ(zookeeper_resolve_leader(servers, "/zorva"), "10.0.0.1:5051");
  EXPECT_EQ(zookeeper_resolve_leader(servers, "/skip"), "m3:5050");
  // A second server that is down is no obstacle while one answers.
  int closed = testing_support::free_port();
  EXPECT_EQ(zookeeper_resolve_leader({"127.0.0.1:" + std::to_string(closed), server_->address()},
                                     "/zorva"),
            "10.0.0.1:5051");
}

TEST_F(ZookeeperLeaderTest, FailuresNameTheStepThatFailed) {
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/none", "Unable to resolve the leading master using ZooKeeper"},
      {"/empty", "Unable to resolve the leading master using ZooKeeper"},
      {"/missing", "Unable to get children of /missing: no node"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure({server_->address()}, c.path), c.message) << c.path;
  }
  EXPECT_THAT(failure({server_->address()}, "/bad"),
              StartsWith("Could not load JSON from '<not json>': "));
}

TEST_F(ZookeeperLeaderTest, AStoppedEnsembleFailsTheStartWithinTheDeadline) {
  testing_support::ZookeeperServer own;
  std::string address = own.address();
  EXPECT_EQ(failure({address}, "/zorva"), "Unable to get children of /zorva: no node");
  own.stop();
  EXPECT_THAT(failure({address}, "/zorva", std::chrono::seconds(2)),
              StartsWith("Unable to initialize Zookeeper Client: "));
}

}  // namespace
}  // namespace cli
