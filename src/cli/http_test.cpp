#include "cli/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/exceptions.h"
#include "cli/testing/config_file.h"
#include "cli/testing/http_server.h"
#include "cli/testing/process.h"

namespace cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class EndpointReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.get("/tasks", [](const auto&, auto& res) {
      res.set_content(R"({"tasks": []})", "application/json");
    });
    server_.get("/page", [](const auto&, auto& res) {
      res.status = 404;
      res.set_content("<html><body>Not found</body></html>", "text/html");
    });
    server_.get("/empty", [](const auto&, auto& res) { res.set_content("", "text/plain"); });
    server_.get("/null", [](const auto&, auto& res) { res.set_content(" null ", "text/plain"); });
    server_.get("/latin1", [](const auto&, auto& res) {
      res.set_content("{\"name\": \"caf\xe9\"}", "application/json");
    });
    server_.start();
  }
  void TearDown() override { unsetenv("ZORVA_CLI_CONFIG"); }

  Config config(const std::string& extra = "") {
    return testing::config_for_master(dir_, server_.address(), extra);
  }
  std::string last_target() { return server_.requests().back().target; }

  testing::HttpServer server_;
  testing_support::TempDir dir_;
};

std::string failure(const std::function<void()>& read) {
  try {
    read();
  } catch (const CLIException& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST_F(EndpointReaderTest, BuildsTheUrlFromAddressEndpointAndQuery) {
  Config c = config();
  EXPECT_EQ(read_endpoint(server_.address(), "tasks", c), R"({"tasks": []})");
  EXPECT_EQ(last_target(), "/tasks");
  read_endpoint(server_.address(), "tasks", c, Query{});
  EXPECT_EQ(last_target(), "/tasks?");
  read_endpoint(server_.url(), "tasks", c, Query{{"order", "asc"}, {"limit", "-1"}});
  EXPECT_EQ(last_target(), "/tasks?order=asc&limit=-1");
  read_endpoint(server_.url(), "tasks", c, Query{{"task_id", "a b/c"}});
  EXPECT_EQ(last_target(), "/tasks?task_id=a+b%2Fc");
  read_endpoint(server_.url() + "/", "tasks", c);
  EXPECT_EQ(last_target(), "//tasks");
  EXPECT_EQ(
      read_endpoint(server_.url(), "tasks", config("[agent]\ntimeout = 9000000000000000000\n")),
      R"({"tasks": []})");
}

TEST_F(EndpointReaderTest, SendsBasicAuthorizationOnlyWithPrincipalAndSecret) {
  struct Case {
    std::string toml;
    std::string header;  // empty: none sent
  };
  const Case cases[] = {
      {"principal = \"user\"\nsecret = \"pass\"\n", "Basic dXNlcjpwYXNz"},
      {"principal = \"\"\nsecret = \"\"\n", "Basic Og=="},
      {"principal = \"user\"\n", ""},
      {"secret = \"pass\"\n", ""},
      {"principal = \"caf\xc3\xa9\"\nsecret = \"x\"\n", "Basic Y2Fm6Tp4"},
  };
  for (const auto& c : cases) {
    read_endpoint(server_.address(), "tasks", config(c.toml));
    auto headers = server_.requests().back().headers;
    auto it = headers.find("Authorization");
    EXPECT_EQ(it == headers.end() ? "" : it->second, c.header) << c.toml;
  }
}

TEST_F(EndpointReaderTest, FailuresOfTheReadNameTheUrl) {
  const std::string url = server_.url() + "/tasks";
  EXPECT_EQ(failure([&] { read_endpoint("ftp://m1", "tasks", config()); }),
            "Unable to sanitize address 'ftp://m1': Invalid scheme 'ftp' in address");
  EXPECT_THAT(
      failure([&] { read_endpoint(server_.address(), "tasks", config("[agent]\ntimeout = 0\n")); }),
      StartsWith("Unable to open url '" + url + "': Timeout value must be greater than 0"));
  EXPECT_THAT(failure([&] {
                read_endpoint(server_.address(), "tasks", config("[agent]\ntimeout = \"5\"\n"));
              }),
              StartsWith("Unable to open url '" + url + "': The 'agent->timeout' field"));
  EXPECT_THAT(failure([&] {
                read_endpoint(server_.address(), "tasks",
                              config("principal = \"\xe2\x82\xac\"\nsecret = \"x\"\n"));
              }),
              StartsWith("Unable to open url '" + url + "': "));
  EXPECT_EQ(server_.request_count(), 0u);

  EXPECT_EQ(failure([&] { read_endpoint(server_.address(), "latin1", config()); }),
            "Unable to open url '" + server_.url() +
                "/latin1': 'utf-8' codec can't decode byte 0xe9 in position 13: invalid "
                "continuation byte");

  std::string closed = "127.0.0.1:" + std::to_string(testing::free_port());
  EXPECT_THAT(failure([&] { read_endpoint(closed, "tasks", config()); }),
              StartsWith("Unable to open url 'http://" + closed + "/tasks': Failed to connect"));
}

TEST_F(EndpointReaderTest, AnyStatusIsReadAndDecoded) {
  Config c = config();
  EXPECT_EQ(read_endpoint(server_.address(), "page", c), "<html><body>Not found</body></html>");
  EXPECT_THAT(failure([&] { get_json(server_.address(), "page", c); }),
              StartsWith("Could not load JSON from '<html><body>Not found</body></html>': "));
  EXPECT_THAT(failure([&] { get_json(server_.address(), "empty", c); }),
              StartsWith("Could not load JSON from '': "));
  EXPECT_TRUE((*get_json(server_.address(), "null", c)).is_null());
  json::Value tasks = get_json(server_.address(), "tasks", c);
  EXPECT_EQ(simdjson::dom::array((*tasks)["tasks"]).size(), 0u);
}

// A credential must be a text to form the header; any other TOML value fails the read before a
// request is sent, instead of sending its TOML notation as the password.
TEST_F(EndpointReaderTest, CredentialsThatAreNotTextsFailTheReadWithoutARequest) {
  const std::string url = server_.url() + "/tasks";
  struct Case {
    std::string toml;
    std::string field;
  };
  const Case cases[] = {
      {"principal = \"pr\"\nsecret = 12345\n", "secret"},
      {"principal = \"pr\"\nsecret = ['S']\n", "secret"},
      {"principal = \"pr\"\nsecret = { v = \"S\" }\n", "secret"},
      {"principal = \"pr\"\nsecret = true\n", "secret"},
      {"principal = \"pr\"\nsecret = 1979-05-27\n", "secret"},
      {"principal = 7\nsecret = \"S\"\n", "principal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] { read_endpoint(server_.address(), "tasks", config(c.toml)); }),
              "Unable to open url '" + url + "': The 'master->" + c.field +
                  "' field must be a text to form the authorization header")
        << c.toml;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
}  // namespace cli
