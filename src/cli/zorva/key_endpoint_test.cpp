#include "cli/zorva/key_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/util/exceptions.h"
#include "cli/zorva/agents.h"
#include "cli/zorva/frameworks.h"
#include "json/writer.h"
#include "testing/config_file.h"
#include "testing/fake_master.h"
#include "testing/free_port.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace cli::cluster {
namespace {

using ::testing::StartsWith;

// Returns the message of the CLIException that `fn` throws. The fallback text makes a comparison
// fail when nothing is thrown, and an exception of another type escapes and fails the test.
std::string failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CLIException& e) {
    return e.what();
  }
  return "<no failure>";
}

// Lookups against a master whose answers each test scripts.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = std::make_unique<Config>(testing_support::config_for_master(dir_, master_.address()));
  }
  // Environment variables outlive the fixture, so this one is removed before it can reach a later
  // test in the same process.
  void TearDown() override { unsetenv("ZORVA_CLI_CONFIG"); }

  testing_support::FakeMaster master_;
  // Bound to a part of `master_`, which must therefore be declared first.
  testing_support::HttpServer& server_ = master_.server();
  testing_support::TempDir dir_;
  std::unique_ptr<Config> config_;
};

// The ids stay in the order a2, a1, so the list is not sorted, and an object is accepted where a
// list would be usual.
TEST_F(LookupTest, ReturnsTheKeyedMemberUnchanged) {
  master_.answer("slaves", R"({"slaves": [{"id": "a2"}, {"id": "a1"}], "recovered_slaves": []})");
  master_.answer("master/frameworks/", R"({"frameworks": {"odd": true}})");
  master_.answer("custom", R"({"k": null})");
  EXPECT_EQ(json::dumps(*get_agents(server_.address(), *config_)),
            R"([{"id": "a2"}, {"id": "a1"}])");
  EXPECT_EQ(json::dumps(*get_frameworks(server_.address(), *config_)), R"({"odd": true})");
  EXPECT_TRUE((*get_key_endpoint("k", "custom", server_.address(), *config_)).is_null());
  // Index 1 is the second request, the one from get_frameworks; its trailing slash must survive.
  EXPECT_EQ(server_.requests().at(1).target, "/master/frameworks/");
}

TEST_F(LookupTest, FailuresNameTheEndpoint) {
  master_.answer("slaves", R"({"agents": []})");
  master_.answer("master/frameworks/", R"([1, 2])");
  EXPECT_EQ(failure([&] { get_agents(server_.address(), *config_); }),
            "Missing 'slaves' key in data retrieved from master on '/slaves'");
  EXPECT_EQ(failure([&] { get_frameworks(server_.address(), *config_); }),
            "Missing 'frameworks' key in data retrieved from master on '/master/frameworks/'");
  // Scripting the same endpoint again replaces its earlier answer. Only the start of the message
  // is compared, since the parser's own wording follows.
  master_.answer("slaves", "not json");
  EXPECT_THAT(failure([&] { get_agents(server_.address(), *config_); }),
              StartsWith("Could not open '/slaves' on master: Could not load JSON from 'not "
                         "json': "));
  // With no server on this port the connection itself fails, so the inner error is about opening
  // the url, not about JSON.
  std::string closed = "127.0.0.1:" + std::to_string(testing_support::free_port());
  EXPECT_THAT(failure([&] { get_frameworks(closed, *config_); }),
              StartsWith("Could not open '/master/frameworks/' on master: Unable to open url "
                         "'http://" +
                         closed + "/master/frameworks/': "));
}

TEST_F(LookupTest, AgentAddressIsThePidAfterTheFirstAt) {
  master_.answer("slaves", R"({"slaves": [
      {"id": "a1", "pid": "slave(1)@10.0.0.1:5051"},
      {"id": "a2", "pid": "slave(2)@10.0.0.2:5051@extra"},
      {"id": "a1", "pid": "slave(3)@10.0.0.3:5051"},
      {"id": "bad", "pid": "no-at-sign"}]})");
  EXPECT_EQ(get_agent_address("a1", server_.address(), *config_), "10.0.0.1:5051");
  EXPECT_EQ(get_agent_address("a2", server_.address(), *config_), "10.0.0.2:5051");
  EXPECT_EQ(failure([&] { get_agent_address("A1", server_.address(), *config_); }),
            "Unable to find agent 'A1'");
  EXPECT_EQ(failure([&] { get_agent_address("bad", server_.address(), *config_); }),
            "Unable to get the address of agent 'bad': its 'pid' holds no '@': 'no-at-sign'");
  master_.answer("slaves", R"({"slaves": []})");
  EXPECT_EQ(failure([&] { get_agent_address("a1", server_.address(), *config_); }),
            "Unable to find agent 'a1'");
}

// The first of two entries with the same id wins, and 'f' does not match 'f1': the whole id must
// be equal.
TEST_F(LookupTest, FrameworkAddressIsItsWebUiUrl) {
  master_.answer("master/frameworks/", R"({"frameworks": [
      {"id": "f1", "webui_url": "http://f1:8080"}, {"id": "f1", "webui_url": "http://other"}]})");
  EXPECT_EQ(get_framework_address("f1", server_.address(), *config_), "http://f1:8080");
  EXPECT_EQ(failure([&] { get_framework_address("f", server_.address(), *config_); }),
            "Unable to find framework 'f'");
}

}  // namespace
}  // namespace cli::cluster
