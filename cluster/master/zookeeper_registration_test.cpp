// The master's registration in a real ZooKeeper server started on a loopback port.
#include <signal.h>
#include <zookeeper/zookeeper.h>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "master/zookeeper_registration.h"
#include "testing/zookeeper_server.h"
#include "tests/cluster_process.h"

namespace zorva_cluster::testing {
namespace {

using namespace std::chrono_literals;

// A client session for reading what the master wrote.
class Reader {
 public:
  // zookeeper_init() returns before the session is established, so a successful return here says
  // nothing yet about the server.
  explicit Reader(int port) {
    zoo_set_debug_level(static_cast<ZooLogLevel>(0));
    std::string hosts = "127.0.0.1:" + std::to_string(port);
    handle_ = zookeeper_init(hosts.c_str(), nullptr, 10000, nullptr, nullptr, 0);
  }
  ~Reader() {
    if (handle_) zookeeper_close(handle_);
  }
  // An error gives an empty list, so a path that the master has not created yet looks like one
  // without children and the caller's polling goes on.
  std::vector<std::string> children(const std::string& path) {
    String_vector list{};
    std::vector<std::string> names;
    if (zoo_get_children(handle_, path.c_str(), 0, &list) != ZOK) return names;
    for (int i = 0; i < list.count; ++i) names.emplace_back(list.data[i]);
    // The library allocated the strings of the list; the names were copied out of it first.
    deallocate_String_vector(&list);
    return names;
  }
  std::string data(const std::string& path) {
    char buffer[4096];
    int length = sizeof buffer;
    if (zoo_get(handle_, path.c_str(), 0, buffer, &length, nullptr) != ZOK) return "";
    // The length is -1 for a node with null data, which would become a huge size without the
    // max().
    return std::string(buffer, static_cast<size_t>(std::max(length, 0)));
  }

 private:
  zhandle_t* handle_ = nullptr;
};

// The rejected cases lack, in this order, a path, a port, the port of the second host, and a node
// name after the slash.
TEST(ZooKeeperTarget, ParsesHostsAndPath) {
  struct Case {
    std::string text;
    bool ok;
    std::string hosts;
    std::string path;
  };
  const Case cases[] = {
      {"127.0.0.1:2181/zorva", true, "127.0.0.1:2181", "/zorva"},
      {"zk://a:1,b:2/x/y/", true, "a:1,b:2", "/x/y"},
      {"127.0.0.1:2181", false, "", ""},
      {"127.0.0.1/zorva", false, "", ""},
      {"a:1,b/zorva", false, "", ""},
      {"a:1/", false, "", ""},
  };
  for (const auto& c : cases) {
    ZooKeeperTarget target;
    std::string error;
    EXPECT_EQ(parse_zookeeper_target(c.text, &target, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(target.hosts, c.hosts);
    EXPECT_EQ(target.path, c.path);
  }
}

TEST(ZooKeeperRegistrationTest, MasterRegistersAnEphemeralNodeWithItsAddress) {
  std::string reason = testing_support::ZookeeperServer::unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  testing_support::ZookeeperServer zookeeper;
  TestCluster cluster;
  // The path has two levels, so start() has to create "/zorva" before "/zorva/test".
  cluster.start_master_with({"--zk=127.0.0.1:" + std::to_string(zookeeper.port()) + "/zorva/test"});
  Reader reader(zookeeper.port());
  std::vector<std::string> children;
  ASSERT_TRUE(eventually(
      [&] {
        children = reader.children("/zorva/test");
        return children.size() == 1;
      },
      10s))
      << cluster.master().output();
  // The server chooses the sequence number, so just the prefix is compared.
  EXPECT_EQ(children[0].rfind("json.info_", 0), 0u) << children[0];
  std::string data = reader.data("/zorva/test/" + children[0]);
  simdjson::dom::parser parser;
  auto info = parser.parse(data);
  ASSERT_FALSE(info.error()) << data;
  EXPECT_EQ(std::string(info["address"]["ip"].get_string().value()), "127.0.0.1");
  EXPECT_EQ(info["address"]["port"].get_int64().value(), cluster.master_port());

  cluster.master().signal(SIGTERM);
  ASSERT_TRUE(cluster.master().wait(5s).has_value());
  // Five seconds is less than the 10-second session time-out that start() asks for, so the node is
  // expected to go because the master closes its session, not because the session expires.
  EXPECT_TRUE(eventually([&] { return reader.children("/zorva/test").empty(); }, 5s));
}

TEST(ZooKeeperRegistrationTest, MasterFailsWhenNoServerAnswers) {
  TestCluster cluster;
  const int port = free_port();
  cluster.start_master_with({"--zk=127.0.0.1:" + std::to_string(port) + "/zorva"});
  // The master gives up once its wait for a session has passed; a loaded machine may take
  // much longer than that to let it run and end, so the test waits three times as long.
  auto status = cluster.master().wait(3 * ZOOKEEPER_SESSION_WAIT);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(cluster.master().output().find("no ZooKeeper session with 127.0.0.1:" +
                                           std::to_string(port) + " within 15 seconds"),
            std::string::npos)
      << cluster.master().output();
}

}  // namespace
}  // namespace zorva_cluster::testing
