#include "cli/util/zookeeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zookeeper/proto.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "cli/util/exceptions.h"
#include "testing/fake_zookeeper.h"
#include "testing/free_port.h"
#include "testing/jute_records.h"
#include "testing/zookeeper_server.h"

namespace cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
namespace jute = testing_support::jute;

constexpr const char* LEADER_ENTRY = R"({"address":{"ip":"10.0.0.1","port":5051}})";
constexpr const char* FOUND = "no failure, leader 10.0.0.1:5051";

// Returns the message of the CLIException. An unexpected success yields a text starting with "no
// failure, leader ", which matches none of the expected messages and shows the leader in the test
// output. Exceptions of other types pass through and fail the test.
std::string failure(const std::vector<std::string>& addresses, const std::string& path,
                    std::chrono::milliseconds start = std::chrono::seconds(15)) {
  try {
    return "no failure, leader " + zookeeper_resolve_leader(addresses, path, start);
  } catch (const CLIException& e) {
    return e.what();
  }
}

// A value of this process's /proc status, in bytes ("VmRSS", "VmHWM").
std::size_t memory_status(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key + ":") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// How far the resident memory of this process rises while `run` runs, in bytes.
std::size_t memory_rise(const std::function<void()>& run) {
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak (VmHWM) from now
  const std::size_t before = memory_status("VmRSS");
  run();
  const std::size_t peak = memory_status("VmHWM");
  return peak > before ? peak - before : 0;
}

TEST(ZookeeperHosts, AddsTheDefaultPortWhereNoneIsGiven) {
  EXPECT_EQ(zookeeper_hosts({"zk1", "zk2:2182", "10.0.0.5:1"}), "zk1:2181,zk2:2182,10.0.0.5:1");
  // An empty port is no port, as the address rule reads it.
  EXPECT_EQ(zookeeper_hosts({"zk1:", "[::1]:"}), "zk1:2181,[::1]:2181");
  EXPECT_EQ(zookeeper_hosts({}), "");
}

TEST(ZookeeperLeader, ServersThatCannotBeReachedFailTheStart) {
  int closed = testing_support::free_port();
  auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(failure({"127.0.0.1:" + std::to_string(closed)}, "/zorva", std::chrono::seconds(1)),
              StartsWith("Unable to initialize Zookeeper Client: no session with '127.0.0.1:"));
  // The one-second limit passed above has to be the one that applies: waiting for the default of
  // 15 seconds would break this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // An empty server list is reported as a failed start too, not as a missing leader.
  EXPECT_THAT(failure({}, "/zorva"), StartsWith("Unable to initialize Zookeeper Client: "));
}

// The status of a node (Stat.dataLength) reports a size that its data does not have: the data
// is read as it comes, promptly, with a bounded number of requests and little memory.
class ZookeeperReportedSize : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ZookeeperReportedSize, IsNotTrustedForTheRead) {
  testing_support::FakeZookeeper fake(std::chrono::seconds(10));
  fake.add("/zorva/json.info_1", LEADER_ENTRY, GetParam());
  std::string outcome;
  const auto start = Clock::now();
  const std::size_t rise =
      memory_rise([&] { outcome = failure({fake.address()}, "/zorva", std::chrono::seconds(5)); });
  EXPECT_EQ(outcome, FOUND);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(fake.requests(ZOO_GETDATA_OP), 1);
  EXPECT_LT(rise, std::size_t{64} << 20);
}

INSTANTIATE_TEST_SUITE_P(Lies, ZookeeperReportedSize,
                         ::testing::Values(std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::max() - 1, 0, -5));

// An entry of `size` bytes that names the leader 10.0.0.1:5051.
std::string padded_entry(std::size_t size) {
  std::string entry = R"({"address":{"ip":"10.0.0.1","port":5051},"pad":")";
  const std::size_t rest = size - entry.size() - 2;
  return entry + std::string(rest, 'x') + "\"}";
}

TEST(ZookeeperNodeSize, AnEntryIsReadUpToOneMebibyte) {
  struct Case {
    std::size_t size;
    std::string outcome;
  };
  auto too_large = [](const std::string& size) {
    return "Unable to get the value of '/zorva/json.info_1': the node holds " + size +
           " bytes, more than the 1048576 that are read";
  };
  // Every entry above the bound gives the same text, whether or not its reply would fit the
  // bound of a reply that carries an entry (1 MiB + 1 KiB).
  const Case cases[] = {
      {std::size_t{1} << 20, FOUND},
      {(std::size_t{1} << 20) + 1, too_large("1048577")},
      {1049600, too_large("1049600")},
      {std::size_t{5} << 20, too_large("5242880")},
  };
  for (const auto& c : cases) {
    testing_support::FakeZookeeper fake(std::chrono::seconds(10));
    fake.add("/zorva/json.info_1", padded_entry(c.size));
    EXPECT_EQ(failure({fake.address()}, "/zorva", std::chrono::seconds(5)), c.outcome) << c.size;
  }
}

// An entry that is not JSON is quoted in the message up to 64 KiB, cut where a character
// begins, as the master's answers are.
TEST(ZookeeperNodeSize, AnEntryThatIsNotJsonIsQuotedUpTo64KiB) {
  struct Case {
    std::string entry;
    std::string quoted;
  };
  const std::string shown(65536, 'x');
  // A two-byte character across the cut: the quote ends before it.
  const std::string across =
      std::string(65535, 'y') + "\xc3\xa9" + std::string((1 << 20) - 65537, 'z');
  const Case cases[] = {
      {shown, shown},
      {shown + "x", shown + "... (65537 bytes in all)"},
      {across, std::string(65535, 'y') + "... (1048576 bytes in all)"},
  };
  for (const auto& c : cases) {
    testing_support::FakeZookeeper fake(std::chrono::seconds(10));
    fake.add("/zorva/json.info_1", c.entry);
    const std::string message = failure({fake.address()}, "/zorva", std::chrono::seconds(5));
    EXPECT_THAT(message, StartsWith("Could not load JSON from '" + c.quoted + "': "))
        << c.entry.size();
    EXPECT_LT(message.size(), c.quoted.size() + 200) << c.entry.size();
  }
}

// A server may list many more children than an entry holds bytes: a list has a bound of its
// own. 30,000 names of 52 bytes make a reply of 1,680,020 bytes.
TEST(ZookeeperChildren, AListLargerThanAnEntryIsRead) {
  testing_support::FakeZookeeper fake(std::chrono::seconds(20));
  fake.add("/zorva/json.info_" + std::string(42, '0'), LEADER_ENTRY);
  for (int i = 1; i < 30000; ++i) {
    std::string name = "member_" + std::to_string(i);
    fake.add("/zorva/" + name + std::string(52 - name.size(), '_'), "");
  }
  EXPECT_EQ(failure({fake.address()}, "/zorva", std::chrono::seconds(10)), FOUND);
}

// A list as large as its bound is read whole; the lookup's memory stays within a few times
// the list's size.
TEST(ZookeeperChildren, AListAtItsBoundIsRead) {
  std::string names = jute::string("json.info_1");
  std::int32_t count = 1;
  // The reply's header and the count take 20 bytes, every name 4 and its own 52.
  for (; names.size() + 56 <= (std::size_t{32} << 20) - 20; ++count) {
    std::string name = "member_" + std::to_string(count);
    names += jute::string(name + std::string(52 - name.size(), '_'));
  }
  names = jute::int32(count) + names;
  const std::size_t size = names.size() + 16;
  testing_support::FakeZookeeper fake(std::chrono::seconds(30));
  fake.add("/zorva/json.info_1", LEADER_ENTRY);
  fake.reply_raw(ZOO_GETCHILDREN_OP, "/zorva", [&names](std::int32_t xid) {
    return jute::frame(jute::reply_header(xid) + names);
  });
  std::string outcome;
  [[maybe_unused]] const std::size_t rise =
      memory_rise([&] { outcome = failure({fake.address()}, "/zorva", std::chrono::seconds(20)); });
  EXPECT_EQ(outcome, FOUND) << size;
  EXPECT_GT(size, (std::size_t{32} << 20) - 56);
  // A sanitizer's allocator bookkeeping outweighs the lookup's memory.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The test's own server builds its reply twice while it sends it.
  EXPECT_LT(rise, std::size_t{4} * size) << size;
#endif
}

// The session's own answer is checked as every reply is: one that the client cannot decode
// fails the start of the session.
TEST(ZookeeperHandshake, AMalformedAnswerFailsTheStart) {
  struct Case {
    std::string answer;
    std::string reason;
  };
  const std::string malformed = "the server's answer to the session handshake is malformed: ";
  const Case cases[] = {
      {jute::handshake_answer(15000, 100),
       malformed + "its password has the length 100 where 16 is expected"},
      {jute::handshake_answer(15000).substr(0, 20),
       malformed + "it is 20 bytes long where 36 or 37 are expected"},
  };
  for (const auto& c : cases) {
    testing_support::FakeZookeeper fake(std::chrono::seconds(10));
    fake.add("/zorva/json.info_1", LEADER_ENTRY);
    fake.answer_handshake(jute::frame(c.answer));
    const auto start = Clock::now();
    EXPECT_EQ(failure({fake.address()}, "/zorva", std::chrono::seconds(5)),
              "Unable to initialize Zookeeper Client: " + c.reason);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << c.reason;
  }
}

// Replies whose fields claim more than they carry, or that answer nothing that was asked, end
// the lookup with the step's message; the client library never decodes them.
struct MalformedReply {
  std::string name;
  std::int32_t type;
  std::function<std::string(std::int32_t xid)> reply;
  std::string message;
};

void PrintTo(const MalformedReply& c, std::ostream* out) { *out << c.name; }

std::vector<MalformedReply> malformed_replies() {
  const std::string data = jute::buffer(LEADER_ENTRY);
  const std::string status = jute::stat(static_cast<std::int32_t>(std::strlen(LEADER_ENTRY)));
  const std::string data_failed = "Unable to get the value of '/zorva/json.info_1': ";
  const std::string data_malformed = data_failed + "the server's reply to getData is malformed: ";
  const std::string children_malformed =
      "Unable to get children of /zorva: the server's reply to getChildren is malformed: ";
  auto reply = [](std::int32_t xid, const std::string& body) {
    return jute::frame(jute::reply_header(xid) + body);
  };
  return {
      {"DataLongerThanTheReply", ZOO_GETDATA_OP,
       [=](std::int32_t xid) { return reply(xid, jute::buffer(1000, "{}") + status); },
       data_malformed + "its data needs 1000 bytes where 70 remain"},
      {"NegativeDataLength", ZOO_GETDATA_OP,
       [=](std::int32_t xid) { return reply(xid, jute::buffer(-5, "") + status); },
       data_malformed + "its data has the length -5"},
      {"StatusCutShort", ZOO_GETDATA_OP,
       [=](std::int32_t xid) { return reply(xid, data + status.substr(0, 20)); },
       data_malformed + "its status needs 68 bytes where 20 remain"},
      {"ReplyToNoRequest", ZOO_GETDATA_OP,
       [=](std::int32_t xid) { return reply(xid + 7, data + status); },
       data_failed + "the server sent a reply to no request"},
      {"ShorterThanAReplyHeader", ZOO_GETDATA_OP, [](std::int32_t) { return jute::frame("abc"); },
       data_failed + "the server sent a reply of 3 bytes, too short for its header"},
      {"MoreNamesThanTheReplyHolds", ZOO_GETCHILDREN_OP,
       [=](std::int32_t xid) {
         return reply(xid, jute::int32(1000) + jute::string("json.info_1"));
       },
       children_malformed + "a name needs 4 bytes where 0 remain"},
      {"NameLongerThanTheReply", ZOO_GETCHILDREN_OP,
       [=](std::int32_t xid) {
         return reply(xid, jute::int32(1) + jute::buffer(500, "json.info_1"));
       },
       children_malformed + "a name needs 500 bytes where 11 remain"},
      {"ListPastItsBound", ZOO_GETCHILDREN_OP,
       [=](std::int32_t xid) {
         return jute::int32(33554433) + jute::reply_header(xid) + jute::int32(1);
       },
       "Unable to get children of /zorva: the server sent a reply of 33554433 bytes, more than "
       "the 33554432 accepted"},
  };
}

class ZookeeperMalformedReply : public ::testing::TestWithParam<MalformedReply> {};

TEST_P(ZookeeperMalformedReply, FailsTheStepItAnswers) {
  const MalformedReply& c = GetParam();
  testing_support::FakeZookeeper fake(std::chrono::seconds(10));
  fake.add("/zorva/json.info_1", LEADER_ENTRY);
  fake.reply_raw(c.type, c.type == ZOO_GETDATA_OP ? "/zorva/json.info_1" : "/zorva", c.reply);
  const auto start = Clock::now();
  EXPECT_EQ(failure({fake.address()}, "/zorva", std::chrono::seconds(5)), c.message);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

INSTANTIATE_TEST_SUITE_P(Replies, ZookeeperMalformedReply, ::testing::ValuesIn(malformed_replies()),
                         [](const auto& info) { return info.param.name; });

// After a refusal the lookup ends only once the client has reported the lost connection:
// closing it before that leaves the client's report unfreed (the asan build's leak check sees
// it). The report races with the end of the lookup, so the refusal is made many times.
TEST(ZookeeperRefusal, TheLookupEndsAfterTheClientHasReportedTheLoss) {
  for (int i = 0; i < 40; ++i) {
    testing_support::FakeZookeeper fake(std::chrono::seconds(10));
    fake.add("/zorva/json.info_1", LEADER_ENTRY);
    fake.reply_raw(ZOO_GETDATA_OP, "/zorva/json.info_1",
                   [](std::int32_t xid) { return jute::frame(jute::reply_header(xid + 7)); });
    EXPECT_EQ(failure({fake.address()}, "/zorva", std::chrono::seconds(5)),
              "Unable to get the value of '/zorva/json.info_1': the server sent a reply to no "
              "request")
        << i;
  }
}

// The guard hands a reply to the client only once it is whole, however its bytes arrive.
TEST(ZookeeperReplyGuard, RepliesArrivingInPiecesReachTheClientWhole) {
  for (std::size_t piece : {1, 3, 4, 5, 64}) {
    testing_support::FakeZookeeper fake(std::chrono::seconds(10));
    fake.add("/zorva/json.info_1", LEADER_ENTRY);
    fake.add("/zorva/log_replicas", "");
    fake.split_replies(piece);
    EXPECT_EQ(failure({fake.address()}, "/zorva", std::chrono::seconds(5)), FOUND) << piece;
  }
}

// A server that takes its time, answering only pings promptly: the lookup's time limit covers
// every step, not only the start of the session.
TEST(ZookeeperSlowServer, TheLookupEndsWithinItsTimeLimit) {
  struct Case {
    bool slow_handshake;
    std::string message;
  };
  const Case cases[] = {
      {true, "Unable to initialize Zookeeper Client: no session with '{server}' within 2 seconds"},
      {false, "Unable to get children of /zorva: no reply before the lookup's 2 seconds ran out"},
  };
  for (const auto& c : cases) {
    testing_support::FakeZookeeper fake(std::chrono::seconds(10));
    fake.add("/zorva/json.info_1", LEADER_ENTRY);
    if (c.slow_handshake) fake.delay_handshake(std::chrono::seconds(30));
    fake.delay_replies(std::chrono::seconds(30));
    std::string message = c.message;
    if (auto at = message.find("{server}"); at != std::string::npos) {
      message.replace(at, 8, fake.address());
    }
    const auto start = Clock::now();
    EXPECT_EQ(failure({fake.address()}, "/zorva", std::chrono::seconds(2)), message);
    // The stop that follows may wait for the server's answer to the close, 1.5 s at most.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000)) << message;
  }
}

class ZookeeperLeaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string reason = testing_support::ZookeeperServer::unavailable_reason();
    // Leaves server_ null, which SetUp takes as the sign to skip each test.
    if (!reason.empty()) return;
    server_ = new testing_support::ZookeeperServer();
    server_->create("/zorva/json.info_0002", R"({"address":{"ip":"10.0.0.2","port":5052}})");
    server_->create("/zorva/json.info_0001",
                    R"({"pid":"x","address":{"ip":"10.0.0.1","port":5051}})");
    server_->create("/zorva/other", "not json, never read");
    server_->create("/zorva/log_replicas", "");
    // Under /skip the first entry has no port and the second no address, so the third wins; its
    // port is a string and must still give "m3:5050".
    server_->create("/skip/json.info_1", R"({"address":{"ip":"10.0.0.9"}})");
    server_->create("/skip/json.info_2", R"({"hostname":"m2"})");
    server_->create("/skip/json.info_3", R"({"address":{"ip":"m3","port":"5050"}})");
    server_->create("/none/json.info_1", R"({"address":{"port":1}})");
    server_->create("/none/json.info_2", R"([1, 2])");
    // A complete address under a name without the "json.info" prefix, so it must not rescue /none.
    server_->create("/none/leader", R"({"address":{"ip":"10.0.0.7","port":1}})");
    // Text that is not JSON ends the search with an error instead of being skipped, even though
    // the next entry is usable.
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
  // A server of its own, because stopping the shared one would break the other tests of the suite.
  testing_support::ZookeeperServer own;
  std::string address = own.address();
  // The "no node" answer proves that a session opened while the server ran, so the later failure
  // comes from the stop.
  EXPECT_EQ(failure({address}, "/zorva"), "Unable to get children of /zorva: no node");
  own.stop();
  EXPECT_THAT(failure({address}, "/zorva", std::chrono::seconds(2)),
              StartsWith("Unable to initialize Zookeeper Client: "));
}

}  // namespace
}  // namespace cli
