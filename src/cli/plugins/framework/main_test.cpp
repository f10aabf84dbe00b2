#include "cli/plugins/framework/main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/free_port.h"
#include "testing/zorva_program.h"

namespace cli::plugins::framework {
namespace {

using ::testing::StartsWith;
using testing_support::FakeMaster;
using testing_support::run_against;

// Covers the special cases in one answer: fw-2 is inactive and has a non-ASCII name, fw-3 gives
// "active" as a number, and two frameworks share the id fw-1.
const char* const FRAMEWORKS = R"({"frameworks": [
    {"id": "fw-1", "active": true, "hostname": "h1", "name": "schedule",
     "tasks": [{"id": "t"}], "webui_url": "http://h1:8080", "capabilities": [],
     "completed_tasks": [], "offered": {}, "unreachable_tasks": [], "weight": 1.0,
     "registered_time": 1.5e9},
    {"id": "fw-2", "active": false, "hostname": "h2", "name": "caf\u00e9"},
    {"id": "fw-3", "active": 1, "hostname": "h3", "name": "n3"},
    {"id": "fw-1", "active": true, "hostname": "h4", "name": "dup"}]})";

TEST(FrameworkList, ActiveFrameworksUnlessAllAreAsked) {
  FakeMaster master;
  master.answer("master/frameworks/", FRAMEWORKS);
  auto active = run_against(master, {"framework", "list"});
  EXPECT_EQ(active.status, 0);
  EXPECT_EQ(active.err, "");
  // A column is as wide as its longest cell plus two spaces, the last one included: "schedule" has
  // 8 characters, so "Name" is padded to 10.
  EXPECT_EQ(active.out,
            "ID    Active  Hostname  Name      \n"
            "fw-1  True    h1        schedule  \n"
            "fw-3  True    h3        n3        \n"
            "fw-1  True    h4        dup       \n");
  for (const char* all : {"-a", "--all"}) {
    auto every = run_against(master, {"framework", "list", all});
    // The name with the accent takes five bytes but four characters, and six spaces bring it to
    // 10. Padding therefore counts characters, not bytes.
    EXPECT_EQ(every.out,
              "ID    Active  Hostname  Name      \n"
              "fw-1  True    h1        schedule  \n"
              "fw-2  False   h2        caf\xc3\xa9      \n"
              "fw-3  True    h3        n3        \n"
              "fw-1  True    h4        dup       \n")
        << all;
  }
  // The only framework is inactive, so no row is left. The header is still printed, and its
  // columns shrink to the titles.
  master.answer("master/frameworks/", R"({"frameworks": [{"id": "x", "active": false,
      "hostname": "h", "name": "n"}]})");
  EXPECT_EQ(run_against(master, {"framework", "list"}).out, "ID  Active  Hostname  Name  \n");
}

TEST(FrameworkInspect, PrintsEveryMatchWithoutItsTaskLists) {
  FakeMaster master;
  master.answer("master/frameworks/", FRAMEWORKS);
  auto result = run_against(master, {"framework", "inspect", "fw-1"});
  EXPECT_EQ(result.status, 0);
  // Members keep the master's order, and the three task lists are gone while other empty members
  // stay. The number 1.5e9 is written out as 1500000000.0. Both objects with the id appear, one
  // after the other.
  EXPECT_EQ(result.out,
            "{\n"
            "    \"id\": \"fw-1\",\n"
            "    \"active\": true,\n"
            "    \"hostname\": \"h1\",\n"
            "    \"name\": \"schedule\",\n"
            "    \"webui_url\": \"http://h1:8080\",\n"
            "    \"capabilities\": [],\n"
            "    \"offered\": {},\n"
            "    \"weight\": 1.0,\n"
            "    \"registered_time\": 1500000000.0\n"
            "}\n"
            "{\n"
            "    \"id\": \"fw-1\",\n"
            "    \"active\": true,\n"
            "    \"hostname\": \"h4\",\n"
            "    \"name\": \"dup\"\n"
            "}\n");
  EXPECT_EQ(run_against(master, {"framework", "inspect", "fw-2"}).out,
            "{\n    \"id\": \"fw-2\",\n    \"active\": false,\n    \"hostname\": \"h2\",\n"
            "    \"name\": \"caf\\u00e9\"\n}\n");
  // Ids are compared whole and by case, so a prefix or another case finds nothing. Finding nothing
  // is no error: the output is empty and the status 0.
  for (const char* id : {"FW-1", "fw", "fw-9"}) {
    auto none = run_against(master, {"framework", "inspect", id});
    EXPECT_EQ(none.out, "") << id;
    EXPECT_EQ(none.err, "") << id;
    EXPECT_EQ(none.status, 0) << id;
  }
}

TEST(FrameworkCommands, LookupFailuresReachTheUserUnwrapped) {
  // The port is a free one with nothing serving on it, so the connection fails.
  std::string closed = "127.0.0.1:" + std::to_string(testing_support::free_port());
  for (std::vector<std::string> words :
       {std::vector<std::string>{"framework", "list"}, {"framework", "inspect", "fw-1"}}) {
    auto result =
        testing_support::run_with_config("[master]\naddress = \"" + closed + "\"\n", words);
    // Just the start is compared, because the text after the last colon is the reason given for
    // the failed connection.
    EXPECT_THAT(result.err, StartsWith("Error: Could not open '/master/frameworks/' on master: "
                                       "Unable to open url 'http://" +
                                       closed + "/master/frameworks/': "));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
  FakeMaster master;
  // This active framework has no hostname or name, so building its row fails. The table is not
  // printed, and the message lacks the "Error: " prefix seen above.
  master.answer("master/frameworks/", R"({"frameworks": [{"id": "a", "active": true}]})");
  auto result = run_against(master, {"framework", "list"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, ::testing::Not(StartsWith("Error: ")));
}

}  // namespace
}  // namespace cli::plugins::framework
