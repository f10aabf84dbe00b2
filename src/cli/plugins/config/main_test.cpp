#include "cli/plugins/config/main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cli/plugins/builtin.h"
#include "cli/plugins/config/secrets.h"
#include "cli/util/exceptions.h"
#include "testing/stdout_capture.h"
#include "testing/temp_dir.h"

namespace cli::plugins::config {
namespace {

using testing_support::StdoutCapture;
using testing_support::TempDir;

class ConfigPluginTest : public ::testing::Test {
 protected:
  // The plugin reads its identity from its module, as in the program.
  static void SetUpTestSuite() { add_builtin_modules(); }

  // Loads the configuration from `content`, then runs `show` after `change` (if any) has
  // touched the file; returns what it printed or the CLIException's message.
  std::string show(const std::string& content,
                   const std::function<void(const std::string&)>& change = nullptr) {
    std::string path = dir_.write("config.toml", content);
    // The configuration finds its file through this variable. It is unset right after the
    // constructor so that later tests do not inherit it.
    setenv("ZORVA_CLI_CONFIG", path.c_str(), 1);
    cli::Config configuration(nullptr);
    unsetenv("ZORVA_CLI_CONFIG");
    // Runs after the configuration has loaded, so `show` meets a file that differs from the one
    // the constructor read.
    if (change) change(path);
    Config plugin(nullptr, &configuration);
    StdoutCapture capture;
    try {
      plugin.show({});
    } catch (const CLIException& e) {
      // The prefix lets one string comparison tell a failure from printed text.
      return std::string("error: ") + e.what();
    }
    return capture.text();
  }

  TempDir dir_;
};

// Trimming applies to the end alone: the indented first line keeps its two spaces, while an empty
// file and one of blanks both print a single line feed.
TEST_F(ConfigPluginTest, ShowTrimsTheEndAndNormalisesLineEnds) {
  struct Case {
    std::string file;
    std::string printed;
  };
  const Case cases[] = {
      {"[agent]\ntimeout = 3\n\n\n  \n", "[agent]\ntimeout = 3\n"},
      {"  \n\t\n", "\n"},
      {"", "\n"},
      {"# a\r\n[agent]\r\nssl = true\r\n", "# a\n[agent]\nssl = true\n"},
      {"  # indented first line\nk = 1", "  # indented first line\nk = 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.file), c.printed) << c.file;
}

TEST_F(ConfigPluginTest, ShowFailures) {
  std::string path = dir_.path() + "/config.toml";
  EXPECT_EQ(show("k = 1\n", [](const std::string& p) { std::filesystem::remove(p); }),
            "error: Unable to show the config file, '" + path + "' does not exist");
  std::string bad =
      show("k = 1\n", [&](const std::string&) { dir_.write("config.toml", "k = \"\xff\"\n"); });
  EXPECT_EQ(bad.rfind("error: Unable to read config file '" + path + "': ", 0), 0u) << bad;
  EXPECT_NE(bad.find("0xff"), std::string::npos) << bad;
  // A file whose secrets cannot be masked is not shown: the one it now holds does not parse.
  std::string unmasked = show("k = 1\n", [&](const std::string&) {
    dir_.write("config.toml", "[master]\nsecret = \"hunter2\"\nsecret = 1\n");
  });
  EXPECT_EQ(unmasked.rfind("error: Unable to read config file '" + path + "': ", 0), 0u)
      << unmasked;
  EXPECT_EQ(unmasked.find("hunter2"), std::string::npos) << unmasked;
  // The file read again has the bounds of the first read.
  std::string deep_key = "a";
  for (int i = 0; i < 40000; ++i) deep_key += ".a";
  const std::pair<std::string, std::string> beyond_bounds[] = {
      {std::string(4194305, '#'), "the file holds more than 4194304 bytes, the most that is read"},
      {deep_key + " = 1\n", "a key or table header has more than 64 parts (line 1)"},
  };
  for (const auto& [text, why] : beyond_bounds) {
    EXPECT_EQ(show("k = 1\n", [&](const std::string&) { dir_.write("config.toml", text); }),
              "error: Unable to read config file '" + path + "': " + why);
  }
  // A read that fails once the file is open (reading this process's memory at offset 0 does)
  // is reported, not shown as an empty file. The file is left a link: this comes last.
  EXPECT_EQ(show("k = 1\n",
                 [](const std::string& p) {
                   std::filesystem::remove(p);
                   std::filesystem::create_symlink("/proc/self/mem", p);
                 }),
            "error: Unable to read config file '" + path + "': read error");
}

// A `secret` in a comment or in another table stays as it is, and a string over several lines
// shrinks to one masked line.
TEST_F(ConfigPluginTest, ShowHidesSecrets) {
  const std::string file =
      "# secret = \"not a value\"\n"
      "[master]\n"
      "address = \"10.0.0.1:5050\"\n"
      "principal = \"ops\"\n"
      "secret = \"hunter2\"  # the master's\n"
      "\n"
      "[agent]\n"
      "principal = \"ops\"\n"
      "secret = '''\n"
      "multi\n"
      "line'''\n"
      "[other]\n"
      "secret = \"kept\"\n";
  EXPECT_EQ(show(file),
            "# secret = \"not a value\"\n"
            "[master]\n"
            "address = \"10.0.0.1:5050\"\n"
            "principal = \"ops\"\n"
            "secret = ********  # the master's\n"
            "\n"
            "[agent]\n"
            "principal = \"ops\"\n"
            "secret = ********\n"
            "[other]\n"
            "secret = \"kept\"\n");
}

// The "ü" is one column but two bytes, so a mask placed by columns alone would end one byte early
// and leave the closing quote behind.
TEST(MaskSecrets, DottedAndInlineForms) {
  EXPECT_EQ(
      mask_secrets("master.secret = \"a\"\nagent = { principal = \"p\", secret = \"ü b\" }\n"),
      "master.secret = ********\nagent = { principal = \"p\", secret = ******** }\n");
  EXPECT_EQ(mask_secrets("\"master\".\"secret\" = 42 # x\n"),
            "\"master\".\"secret\" = ******** # x\n");
  // An empty string still occupies its two quotes in the file, so there is a region to replace.
  EXPECT_EQ(mask_secrets("[master]\nsecret=\"\"\n"), "[master]\nsecret=********\n");
  // Text that does not parse raises an error instead of coming back unmasked.
  EXPECT_THROW(mask_secrets("[master\n"), std::runtime_error);
}

// The secrets are looked for where the reader's document places them. When that document is
// not the text's own (here: the file's before an edit), a value not found exactly there refuses
// the whole text, where masking the bytes found at that place would show part of the secret.
TEST(MaskSecrets, RefusesValuesItCannotPlaceExactly) {
  struct Case {
    std::string read;  // the text the document was read from
    std::string text;
    std::string why;
  };
  const std::string moved = "a value was not found where the reader placed it";
  const Case cases[] = {
      {"[master]\nsecret  = 'hunter2'\n", "[master]\nsecret = 'hunter2'\n", moved},
      {"[master]\nsecret = 'hunter2'\n", "[master]\nsecret = 'hunter3'\n", moved},
      {"[agent]\nsecret = [1, 2]\n", "[agent]\nsecret = [1, 2, 3]\n", moved},
      {"\n\n[master]\nsecret = 'hunter2'\n", "[master]\nsecret = 'hunter2'\n",
       "a value has no place in the text"},
  };
  for (const auto& c : cases) {
    const toml::table data = toml::parse(c.read);
    try {
      const std::string shown = mask_secrets(c.text, data);
      ADD_FAILURE() << "shown: " << shown;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "the secrets cannot be masked safely: " + c.why) << c.text;
    }
    // Its own document places every value.
    EXPECT_EQ(mask_secrets(c.text, toml::parse(c.text)).find("hunter"), std::string::npos);
  }
}

// Whatever the type of a secret and however the file spells its table, no part of it is shown.
TEST(MaskSecrets, EveryValueUnderASecretKey) {
  struct Case {
    std::string file;
    std::string shown;
  };
  // A `secret` written as a header or a dotted key keeps its inner keys and loses the values,
  // while an inline table or array is replaced whole. The byte order mark case shifts offsets by
  // three bytes that the reader's columns leave out.
  const Case cases[] = {
      {"[master.secret]\nv = \"S1\"\nw = 2\n", "[master.secret]\nv = ********\nw = ********\n"},
      {"[master]\nsecret = { v = \"S2\", w = [3] }\n", "[master]\nsecret = ********\n"},
      {"[master]\nsecret.v = \"S3\"\n", "[master]\nsecret.v = ********\n"},
      {"[[master.secret]]\nv = \"S4\"\n[[master.secret]]\nv = 5\n",
       "[[master.secret]]\nv = ********\n[[master.secret]]\nv = ********\n"},
      {"[[agent]]\nsecret = \"S6\"\n[[agent]]\nprincipal = \"p\"\nsecret = [\"S7\",\n 'S8']\n",
       "[[agent]]\nsecret = ********\n[[agent]]\nprincipal = \"p\"\nsecret = ********\n"},
      {"agent = [{ secret = 1979-05-27 }, { secret = [[1], [2]] }]\n",
       "agent = [{ secret = ******** }, { secret = ******** }]\n"},
      {"[master]\nsecret = true\n[master.other]\nsecret = 'kept'\n",
       "[master]\nsecret = ********\n[master.other]\nsecret = 'kept'\n"},
      {"\xEF\xBB\xBFmaster.secret = 'S9'\n", "\xEF\xBB\xBFmaster.secret = ********\n"},
      {"[master]\r\nsecret = \"\"\"\r\nS10\"\"\"\r\n", "[master]\r\nsecret = ********\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.file), c.shown) << c.file;
}

}  // namespace
}  // namespace cli::plugins::config
