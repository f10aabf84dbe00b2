#include "cli/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cli/util/exceptions.h"
#include "testing/temp_dir.h"

namespace cli {
namespace {

using testing_support::TempDir;

// Builds a Config over a file holding `content`, named through ZORVA_CLI_CONFIG.
class ConfigTest : public ::testing::Test {
 protected:
  // Each call overwrites the same config.toml. A Config from an earlier call keeps its own values,
  // since it read the file when it was built. With no settings passed, the variable is the only
  // source of the path, so it must be set first.
  Config load(const std::string& content) {
    std::string path = dir_.write("config.toml", content);
    setenv("ZORVA_CLI_CONFIG", path.c_str(), 1);
    return Config(nullptr);
  }
  void TearDown() override { unsetenv("ZORVA_CLI_CONFIG"); }

  TempDir dir_;
};

// Tells three outcomes apart: the text of a CLIException, another standard exception marked as
// such, and no failure at all. Tests can then check the kind of an exception as well as its text.
std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CLIException& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<not a CLIException: ") + e.what() + ">";
  }
  return "<no failure>";
}

// Certificate checking is on by default even though SSL is off, and the time-out is 5. Absent
// credentials are empty optionals, not empty strings.
TEST_F(ConfigTest, EmptyFileGivesDefaults) {
  Config config = load("");
  EXPECT_TRUE(config.plugins().empty());
  EXPECT_FALSE(config.agent_ssl());
  EXPECT_TRUE(config.agent_ssl_verify());
  EXPECT_EQ(config.agent_timeout(), 5);
  EXPECT_FALSE(config.principal());
  EXPECT_FALSE(config.secret());
  EXPECT_FALSE(config.agent_principal());
  EXPECT_FALSE(config.agent_secret());
  EXPECT_FALSE(config.authentication_header());
  EXPECT_EQ(config.path, dir_.path() + "/config.toml");
}

// A time-out of 0 is a valid integer and is returned as it stands, not replaced by the default of
// 5. An [agent] table with no keys behaves like a missing one.
TEST_F(ConfigTest, TypedAgentFields) {
  Config config = load("[agent]\nssl = true\nssl_verify = false\ntimeout = 0\n");
  EXPECT_TRUE(config.agent_ssl());
  EXPECT_FALSE(config.agent_ssl_verify());
  EXPECT_EQ(config.agent_timeout(), 0);
  Config empty_table = load("[agent]\n");
  EXPECT_FALSE(empty_table.agent_ssl());
  EXPECT_TRUE(empty_table.agent_ssl_verify());
  EXPECT_EQ(empty_table.agent_timeout(), 5);
}

TEST_F(ConfigTest, WrongTypesAreRefusedOnEveryRead) {
  struct Case {
    std::string toml;
    std::function<void(const Config&)> read;
    std::string message;
  };
  const std::string ssl = "The 'agent->ssl' field must be True/False";
  const std::string verify = "The 'agent->ssl_verify' field must be True/False";
  const std::string timeout = "The 'agent->timeout' field must be a number in seconds";
  // No value is converted: 1 is not taken for true, and neither 2.5, "5" nor true is taken for a
  // number of seconds.
  const Case cases[] = {
      {"[agent]\nssl = 1", [](const Config& c) { c.agent_ssl(); }, ssl},
      {"[agent]\nssl = \"true\"", [](const Config& c) { c.agent_ssl(); }, ssl},
      {"[agent]\nssl_verify = 0", [](const Config& c) { c.agent_ssl_verify(); }, verify},
      {"[agent]\ntimeout = 2.5", [](const Config& c) { c.agent_timeout(); }, timeout},
      {"[agent]\ntimeout = \"5\"", [](const Config& c) { c.agent_timeout(); }, timeout},
      {"[agent]\ntimeout = true", [](const Config& c) { c.agent_timeout(); }, timeout},
  };
  for (const auto& c : cases) {
    Config config = load(c.toml);
    // The second read must fail like the first, so a refused value may not leave a default behind
    // for later reads.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(message_of([&] { c.read(config); }), c.message) << c.toml;
    }
  }
}

TEST_F(ConfigTest, Credentials) {
  Config master = load("[master]\naddress = \"m:1\"\nprincipal = \"p\"\n");
  EXPECT_EQ(master.principal(), "p");
  EXPECT_FALSE(master.secret());
  // The value as the file holds it: an integer is no text, though it has a TOML notation.
  Config number = load("[master]\naddress = \"m:1\"\nprincipal = \"p\"\nsecret = 12345\n");
  ASSERT_TRUE(number.secret());
  EXPECT_FALSE(number.secret()->is_text);
  EXPECT_EQ(number.secret()->text, "12345");
  EXPECT_TRUE(number.principal()->is_text);

  Config agent_half = load("[agent]\nprincipal = \"p\"\n");
  EXPECT_FALSE(agent_half.authentication_header());

  Config agent_empty = load("[agent]\nprincipal = \"\"\nsecret = \"\"\n");
  EXPECT_EQ(agent_empty.authentication_header(), (transport::BasicAuth{"", ""}));

  Config agent = load("[agent]\nprincipal = \"ops\"\nsecret = \"s3\"\n");
  EXPECT_EQ(agent.authentication_header(), (transport::BasicAuth{"ops", "s3"}));
}

TEST_F(ConfigTest, TablesOfTheWrongKindFailWithoutCLIException) {
  // Loading succeeds although both tables are plain values. The fault appears at the first read of
  // a field inside them, and as an exception that is not a CLIException.
  Config config = load("master = 3\nagent = \"x\"\n");
  EXPECT_EQ(message_of([&] { config.principal(); }),
            "<not a CLIException: The 'master' field must be a table>");
  EXPECT_EQ(message_of([&] { config.agent_timeout(); }),
            "<not a CLIException: The 'agent' field must be a table>");
}

TEST_F(ConfigTest, Plugins) {
  std::string a = dir_.path() + "/a";
  std::filesystem::create_directory(a);
  // The link itself exists but its target does not, which separates a check that follows links
  // from one that only looks for the name.
  std::filesystem::create_symlink(dir_.path() + "/nowhere", dir_.path() + "/dangling");
  std::string path = dir_.path() + "/config.toml";

  EXPECT_EQ(message_of([&] { load("plugins = \"" + a + "\"").plugins(); }),
            "Unable to parse config file '" + path + "': 'plugins' field must be a list");
  EXPECT_TRUE(load("plugins = []").plugins().empty());
  // Duplicates are kept and the order of the file is preserved.
  EXPECT_EQ(load("plugins = [\"" + a + "\", \"" + a + "\"]").plugins(),
            (std::vector<std::string>{a, a}));
  // One missing entry fails the whole read, even when a valid one comes before it.
  EXPECT_EQ(message_of([&] { load("plugins = [\"" + a + "\", \"" + a + "/missing\"]").plugins(); }),
            "Plugin path not found: " + a + "/missing");
  EXPECT_EQ(message_of([&] { load("plugins = [\"" + dir_.path() + "/dangling\"]").plugins(); }),
            "Plugin path not found: " + dir_.path() + "/dangling");
  // An empty entry is named as written, so the message does not end in a bare period.
  EXPECT_EQ(message_of([&] { load("plugins = [\"\"]").plugins(); }), "Plugin path not found: \"\"");
}

TEST_F(ConfigTest, UnreadableFiles) {
  struct Case {
    std::string name;
    std::string content;  // written unless empty and the name is a directory
    std::string error_part;
  };
  std::filesystem::create_directory(dir_.path() + "/dir");
  // In the latin1 case the bad byte follows the 11 characters of name = "caf, numbered 0 to 10, so
  // it is reported at position 11.
  const Case cases[] = {
      {"missing.toml", "",
       "[Errno 2] No such file or directory: '" + dir_.path() + "/missing.toml'"},
      {"dir", "", "[Errno 21] Is a directory: '" + dir_.path() + "/dir'"},
      {"latin1.toml", "name = \"caf\xe9\"\n", "can't decode byte 0xe9 in position 11"},
      {"bad.toml", "[agent\n", "line 1"},
  };
  for (const auto& c : cases) {
    std::string path = dir_.path() + "/" + c.name;
    // An empty content writes nothing, which leaves missing.toml absent and the directory
    // untouched.
    if (!c.content.empty()) dir_.write(c.name, c.content);
    setenv("ZORVA_CLI_CONFIG", path.c_str(), 1);
    // Constructing the Config is enough to fail; no field is read.
    std::string message = message_of([] { Config config(nullptr); });
    // rfind with a start position of 0 can only match at the beginning, so this checks the prefix.
    EXPECT_EQ(message.rfind("Error loading config file as TOML: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.error_part), std::string::npos) << message;
  }
}

// The reader recurses once for each part of a key or table header, so a key of tens of
// thousands of parts would overflow the stack: more than 64 parts are refused before it reads.
// Dots in strings, comments and values are no parts.
TEST_F(ConfigTest, KeyPartsAreBounded) {
  auto parts = [](const std::string& part, int n) {
    std::string key = part;
    for (int i = 1; i < n; ++i) key += "." + part;
    return key;
  };
  const std::string many = std::string(100, '.');
  struct Case {
    std::string toml;
    std::string error;  // empty: the file loads
  };
  const std::string refused = "a key or table header has more than 64 parts";
  const Case cases[] = {
      {parts("a", 40000) + " = 1\n", refused + " (line 1)"},
      {"k = 1\n[" + parts("a", 50000) + "]\n", refused + " (line 2)"},
      {"[[" + parts("a", 65) + "]]\n", refused + " (line 1)"},
      {parts("\"a\"", 33) + " . " + parts("'b'", 32) + " = 1\n", refused + " (line 1)"},
      {"x = { y = [{ " + parts("a", 65) + " = 1 }] }\n", refused + " (line 1)"},
      {"s = \"\"\"\n\"\"\"\"\nx = { t = '''a'''', " + parts("a", 65) + " = 1 }\n",
       refused + " (line 3)"},
      {parts("a", 64) + " = 1\n[" + parts("b", 64) + "]\n[[" + parts("c", 64) + "]]\n", ""},
      {"[master]\naddress = \"10.0.0.1:5050\"\n" + parts("\"a.b\"", 64) + " = 1\n", ""},
      {"a = \"" + many + "\"\nb = '" + many + "'\nc = \"\"\"\n\\\"\"\"" + many + "\"\"\"\n", ""},
      {"d = '''" + many + "\n" + many + "'''\n# " + many + "\ne = \"\\\"" + many + "\"\n", ""},
      {"f = [1.5, 2.5e3, -0.5]\nt = 07:32:00.999\nu = 1979-05-27T07:32:00.5Z\n", ""},
  };
  for (const auto& c : cases) {
    const std::string shown = c.toml.substr(0, 80);
    if (c.error.empty()) {
      EXPECT_EQ(message_of([&] { load(c.toml); }), "<no failure>") << shown;
    } else {
      EXPECT_EQ(message_of([&] { load(c.toml); }), "Error loading config file as TOML: " + c.error)
          << shown;
    }
  }
}

// At most 4 MiB of the file are read: a larger file, or one without end, is refused.
TEST_F(ConfigTest, FileSizeIsBounded) {
  const std::size_t bound = 4194304;
  const std::string line = "# " + std::string(1021, 'x') + "\n";  // 1 KiB
  std::string at_bound;
  for (std::size_t i = 0; i < bound / line.size(); ++i) at_bound += line;
  const std::string too_large =
      "Error loading config file as TOML: the file holds more than 4194304 bytes, the most that "
      "is read";
  EXPECT_EQ(message_of([&] { load(at_bound); }), "<no failure>");
  EXPECT_EQ(message_of([&] { load(at_bound + "k"); }), too_large);
  setenv("ZORVA_CLI_CONFIG", "/dev/zero", 1);
  EXPECT_EQ(message_of([] { Config config(nullptr); }), too_large);
  // The empty configuration the recipes use.
  setenv("ZORVA_CLI_CONFIG", "/dev/null", 1);
  EXPECT_EQ(message_of([] { EXPECT_TRUE(Config(nullptr).data.empty()); }), "<no failure>");
}

TEST_F(ConfigTest, PathComesFromTheVariableOrTheSettings) {
  settings::Settings s;
  s.DEFAULT_ZORVA_CLI_CONFIG = dir_.write("default.toml", "[agent]\ntimeout = 9\n");
  // A variable that is set but empty counts as unset, so the path comes from the settings.
  setenv("ZORVA_CLI_CONFIG", "", 1);
  Config from_settings(&s);
  EXPECT_EQ(from_settings.path, s.DEFAULT_ZORVA_CLI_CONFIG);
  EXPECT_EQ(from_settings.agent_timeout(), 9);

  // Without settings the variable is required.
  EXPECT_EQ(message_of([] { Config config(nullptr); }).rfind("<not a CLIException: ", 0), 0u);
}

TEST_F(ConfigTest, FileIsReadOnceAtConstruction) {
  Config config = load("[agent]\ntimeout = 3\n");
  // The file is changed behind the Config's back; the answer stays 3 because reads do not go back
  // to the disk.
  dir_.write("config.toml", "[agent]\ntimeout = 4\n");
  EXPECT_EQ(config.agent_timeout(), 3);
}

}  // namespace
}  // namespace cli
