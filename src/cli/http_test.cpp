#include "cli/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/util/exceptions.h"
#include "json/access.h"
#include "json/writer.h"
#include "testing/config_file.h"
#include "testing/free_port.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Routes are registered before the server starts. They cover a good answer, an error page, an
// empty body, a bare null between spaces and a body that is not UTF-8.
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

  // The extra text continues the [master] table, so a bare "principal = ..." line is a credential
  // of the master, while text starting with "[agent]" opens a table of its own.
  Config config(const std::string& extra = "") {
    return testing_support::config_for_master(dir_, server_.address(), extra);
  }
  // Needs at least one recorded request, since back() on an empty list is undefined.
  std::string last_target() { return server_.requests().back().target; }

  testing_support::HttpServer server_;
  testing_support::TempDir dir_;
};

// Catches CLIException alone. Another exception type escapes and fails the test, which is how the
// tests hold every failure of a read to that one type.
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
  // A query that is given but empty still adds the "?", unlike no query at all.
  read_endpoint(server_.address(), "tasks", c, Query{});
  EXPECT_EQ(last_target(), "/tasks?");
  read_endpoint(server_.url(), "tasks", c, Query{{"order", "asc"}, {"limit", "-1"}});
  EXPECT_EQ(last_target(), "/tasks?order=asc&limit=-1");
  read_endpoint(server_.url(), "tasks", c, Query{{"task_id", "a b/c"}});
  EXPECT_EQ(last_target(), "/tasks?task_id=a+b%2Fc");
  // The slash at the end of the address is kept and another is added before the endpoint, so the
  // target has two.
  read_endpoint(server_.url() + "/", "tasks", c);
  EXPECT_EQ(last_target(), "//tasks");
  // 9000000000000000000 fits a signed 64-bit integer, but a thousand times that, as milliseconds,
  // does not. The read must still work with such a time-out.
  EXPECT_EQ(
      read_endpoint(server_.url(), "tasks", config("[agent]\ntimeout = 9000000000000000000\n")),
      R"({"tasks": []})");
}

TEST_F(EndpointReaderTest, SendsBasicAuthorizationOnlyWithPrincipalAndSecret) {
  struct Case {
    std::string toml;
    std::string header;  // empty: none sent
  };
  // Both values must be present for a header, and empty strings count as present. In the last case
  // the file holds é as the two UTF-8 bytes c3 a9, while the header encodes it as the single
  // ISO-8859-1 byte e9.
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
  // The address is refused before a URL exists, so this message names the address where the later
  // ones name the URL.
  EXPECT_EQ(failure([&] { read_endpoint("ftp://m1", "tasks", config()); }),
            "Unable to sanitize address 'ftp://m1': Invalid scheme 'ftp' in address");
  EXPECT_THAT(
      failure([&] { read_endpoint(server_.address(), "tasks", config("[agent]\ntimeout = 0\n")); }),
      StartsWith("Unable to open url '" + url + "': Timeout value must be greater than 0"));
  EXPECT_THAT(failure([&] {
                read_endpoint(server_.address(), "tasks", config("[agent]\ntimeout = \"5\"\n"));
              }),
              StartsWith("Unable to open url '" + url + "': The 'agent->timeout' field"));
  // The euro sign is U+20AC, above the limit of 0xFF for ISO-8859-1, so the credentials cannot be
  // encoded.
  EXPECT_THAT(failure([&] {
                read_endpoint(server_.address(), "tasks",
                              config("principal = \"\xe2\x82\xac\"\nsecret = \"x\"\n"));
              }),
              StartsWith("Unable to open url '" + url + "': "));
  // Must stay ahead of the latin1 read below, which does reach the server. Up to here each failure
  // came before a request was sent.
  EXPECT_EQ(server_.request_count(), 0u);

  // The 13 characters of {"name": "caf take positions 0 to 12, which puts the bad byte at 13.
  EXPECT_EQ(failure([&] { read_endpoint(server_.address(), "latin1", config()); }),
            "Unable to open url '" + server_.url() +
                "/latin1': 'utf-8' codec can't decode byte 0xe9 in position 13: invalid "
                "continuation byte");

  // A free port has no listener, so the connection itself fails. The rest of the message is left
  // open.
  std::string closed = "127.0.0.1:" + std::to_string(testing_support::free_port());
  EXPECT_THAT(failure([&] { read_endpoint(closed, "tasks", config()); }),
              StartsWith("Unable to open url 'http://" + closed + "/tasks': Failed to connect"));
}

TEST_F(EndpointReaderTest, AnyStatusIsReadAndDecoded) {
  Config c = config();
  // The 404 page comes back as an ordinary body. It becomes a failure only in get_json, because it
  // is not JSON and not because of its status.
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
// request is sent, instead of sending its TOML notation as the password. HTTP Basic sends the
// text as ISO-8859-1 bytes: a character past U+00FF fails the read the same way.
TEST_F(EndpointReaderTest, CredentialsThatAreNotTextsFailTheReadWithoutARequest) {
  const std::string url = server_.url() + "/tasks";
  auto not_text = [&](const std::string& field) {
    return "Unable to open url '" + url + "': The 'master->" + field +
           "' field must be a text to form the authorization header";
  };
  struct Case {
    std::string toml;
    std::string outcome;  // the failure, or the Authorization header sent
  };
  const Case cases[] = {
      {"principal = \"pr\"\nsecret = 12345\n", not_text("secret")},
      {"principal = \"pr\"\nsecret = ['S']\n", not_text("secret")},
      {"principal = \"pr\"\nsecret = { v = \"S\" }\n", not_text("secret")},
      {"principal = \"pr\"\nsecret = true\n", not_text("secret")},
      {"principal = \"pr\"\nsecret = 1979-05-27\n", not_text("secret")},
      {"principal = 7\nsecret = \"S\"\n", not_text("principal")},
      // U+00FF, the last character of ISO-8859-1, goes as the byte 0xFF; U+0100 has none.
      {"principal = \"pr\"\nsecret = \"\\u00ff\"\n", "Basic cHI6/w=="},
      {"principal = \"\\u0100\"\nsecret = \"S\"\n",
       "Unable to open url '" + url + "': The credentials hold a character outside ISO-8859-1"},
  };
  for (const auto& c : cases) {
    const std::size_t requests = server_.request_count();
    const std::string failed =
        failure([&] { read_endpoint(server_.address(), "tasks", config(c.toml)); });
    if (server_.request_count() == requests) {
      EXPECT_EQ(failed, c.outcome) << c.toml;
    } else {
      EXPECT_EQ(failed, "<no failure>") << c.toml;
      const testing_support::RecordedRequest sent = server_.requests().back();
      EXPECT_EQ(
          sent.has_header("Authorization") ? sent.headers.find("Authorization")->second : "<none>",
          c.outcome)
          << c.toml;
    }
  }
}

// Keeps the elements it is handed, as JSON text.
struct Elements : json::ElementSink {
  // Drops what an earlier attempt delivered. The count survives, so a test can see how often the
  // reader started over.
  void reset() override {
    ++resets;
    texts.clear();
  }
  // The element is written out as text at once, so nothing kept here refers to the parser's memory
  // after the call.
  void element(simdjson::dom::element element) override { texts.push_back(json::dumps(element)); }
  std::vector<std::string> texts;
  int resets = 0;
};

// What a read tells of the member "tasks": its elements or its type, or the failure.
std::string listed(const std::function<json::Member(Elements&)>& read) {
  // The list is joined by hand with ", " between brackets, the same form json::dumps gives a whole
  // array, so the result can be compared with that of decoded below.
  Elements elements;
  try {
    json::Member tasks = read(elements);
    if (!tasks.found()) return "no member";
    if (!tasks.is_array()) return "not an array: " + std::string(tasks.type_name());
    std::string out = "[";
    for (const std::string& text : elements.texts) out += (out.size() > 1 ? ", " : "") + text;
    return out + "]";
  } catch (const CLIException& e) {
    return std::string("Error: ") + e.what();
  }
}

// The reference for listed: it decodes the whole body, then looks the member up, and words each
// outcome in the same way.
std::string decoded(const std::function<json::Value()>& read) {
  try {
    json::Value whole = read();
    auto tasks = json::find(*whole, "tasks");
    if (!tasks) return "no member";
    if (!tasks->is_array()) return "not an array: " + std::string(json::type_name(*tasks));
    return json::dumps(*tasks);
  } catch (const CLIException& e) {
    return std::string("Error: ") + e.what();
  }
}

// The body arrives in small pieces of chunked encoding; the elements read from it, and every
// failure, are those of decoding the body whole.
TEST(ElementReader, PiecesGiveWhatTheWholeBodyGives) {
  // The handler refers to these two variables, so changing them between requests changes the next
  // answer without a new server.
  std::string body;
  std::size_t piece = 1;
  testing_support::HttpServer server;
  server.get("/tasks", [&](const auto&, auto& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, auto& sink) {
      for (std::size_t at = 0; at < body.size(); at += piece) {
        // substr shortens the last part when fewer than piece bytes are left.
        std::string_view part = std::string_view(body).substr(at, piece);
        if (!sink.write(part.data(), part.size())) return false;
      }
      sink.done();
      return true;
    });
  });
  server.start();
  testing_support::TempDir dir;
  Config config = testing_support::config_for_master(dir, server.address());
  // The bodies cover a repeated key, a member of the wrong type, a missing one, faults after the
  // wanted array and inside it, and a body cut short. One has both a doubled comma and a later
  // byte that is not UTF-8; both readers must report the UTF-8 fault, although the JSON fault
  // comes first in the text.
  const char* bodies[] = {
      R"({"tasks": [{"id": "t1", "statuses": []}, {"id": "t2"}], "completed_tasks": []})",
      R"({"tasks": [1], "tasks": [{"a": "caf\u00e9"}, 2]})",
      R"({"tasks": []})",
      R"({"tasks": {"id": "t1"}})",
      R"({"completed_tasks": [{"id": "t1"}]})",
      R"({"tasks": [{"id": "t1"}], "completed_tasks": [}})",
      R"({"tasks": [{"id": "t1"}, {"id": )",
      "{\"tasks\": [\"caf\xc3\xa9\"]}",
      "{\"tasks\": [\"caf\xe9\"]}",
      "{\"tasks\": [1,,\"\xe9\"]}",
      "<html>502</html>",
      "",
  };
  for (const char* b : bodies) {
    body = b;
    // Pieces of 1 byte split every escape and every multi-byte character, 3 bytes shift the
    // breaks, and 1000 exceeds each body, so it arrives in one piece.
    for (std::size_t size : {1u, 3u, 1000u}) {
      piece = size;
      // Failures are compared too, word for word. That can hold because these bodies are short
      // enough to be kept whole and parsed again for the message.
      EXPECT_EQ(listed([&](Elements& elements) {
                  return get_json_elements(server.address(), "tasks", config, std::nullopt, "tasks",
                                           elements);
                }),
                decoded([&] { return get_json(server.address(), "tasks", config); }))
          << b << " in pieces of " << size;
    }
  }
  // There is no fixture here whose TearDown would clear the variable.
  unsetenv("ZORVA_CLI_CONFIG");
}

// An attempt that breaks off in the middle of the body is sent again; what the broken one gave
// is forgotten (its elements, and the state of its UTF-8 check), so each element arrives once.
TEST(ElementReader, ARetriedAttemptGivesEachElementOnce) {
  const std::string body =
      "{\"tasks\": [{\"id\": \"a\"}, {\"id\": \"b\"}, {\"id\": \"caf\xc3\xa9\"}]}";
  const struct {
    const char* name;
    std::size_t cut;  // the bytes the first attempt sends
  } cases[] = {
      {"between two elements", body.find("{\"id\": \"c")},
      {"inside a two-byte character", body.find("\xa9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    testing_support::HttpServer server;
    server.get("/tasks", [&](const auto&, auto& res) {
      bool broken = ++calls == 1;
      res.set_content_provider(body.size(), "application/json",
                               [&body, &c, broken](std::size_t offset, std::size_t, auto& sink) {
                                 if (broken && offset > 0) return false;
                                 sink.write(body.data(), broken ? c.cut : body.size());
                                 return true;
                               });
    });
    server.start();
    testing_support::TempDir dir;
    Config config = testing_support::config_for_master(dir, server.address());
    Elements elements;
    json::Member tasks =
        get_json_elements(server.address(), "tasks", config, std::nullopt, "tasks", elements);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(tasks.size(), 3u);
    EXPECT_EQ(elements.texts, (std::vector<std::string>{R"({"id": "a"})", R"({"id": "b"})",
                                                        R"({"id": "caf\u00e9"})"}));
    EXPECT_GE(elements.resets, 2);
  }
  unsetenv("ZORVA_CLI_CONFIG");
}

// A body that is not JSON is shown whole up to SHOWN_BODY_BYTES; a longer one shows its start and
// its size, whether the body was read as it arrived or held whole.
TEST(ElementReader, ALongBodyThatIsNotJsonShowsItsStartAndSize) {
  const std::string shown(SHOWN_BODY_BYTES, '<');
  const struct {
    std::string body;
    std::string quoted;  // between "Could not load JSON from '" and "': "
  } cases[] = {
      {shown, shown},
      {shown + "x", shown + "... (" + std::to_string(SHOWN_BODY_BYTES + 1) + " bytes in all)"},
      // The cut falls inside a two-byte character, which is left out whole.
      {"<html>" + std::string(SHOWN_BODY_BYTES - 7, 'x') + "\xc3\xa9" + std::string(100000, 'y') +
           "</html>",
       "<html>" + std::string(SHOWN_BODY_BYTES - 7, 'x') + "... (" +
           std::to_string(SHOWN_BODY_BYTES + 1 + 100000 + 7) + " bytes in all)"},
  };
  const std::string* body = nullptr;
  testing_support::HttpServer server;
  server.get("/tasks", [&](const auto&, auto& res) { res.set_content(*body, "text/html"); });
  server.start();
  testing_support::TempDir dir;
  Config config = testing_support::config_for_master(dir, server.address());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.size());
    body = &c.body;
    std::string message = listed([&](Elements& elements) {
      return get_json_elements(server.address(), "tasks", config, std::nullopt, "tasks", elements);
    });
    EXPECT_THAT(message, StartsWith("Error: Could not load JSON from '" + c.quoted + "': "));
    EXPECT_LT(message.size(), SHOWN_BODY_BYTES + 300);
    std::string held = failure([&] { get_json(server.address(), "tasks", config); });
    EXPECT_THAT(held, StartsWith("Could not load JSON from '" + c.quoted + "': "));
    EXPECT_LT(held.size(), SHOWN_BODY_BYTES + 300);
  }
  unsetenv("ZORVA_CLI_CONFIG");
}

}  // namespace
}  // namespace cli
