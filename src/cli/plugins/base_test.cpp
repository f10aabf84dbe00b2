/*
 * Drives PluginBase through a small plugin that records what reaches it, covering identity fields,
 * dispatch, aliases, external commands, help and completion. The suite first enters the plugin's
 * module in the shared table, because the constructor reads its constants from there. Tests then
 * call main through a helper that folds a returned result and a ProgramExit into one status, and
 * compare it with the recorded arguments and setup calls.
 */
#include "cli/plugins/base.h"

#include <gtest/gtest.h>

#include "cli/plugin_loader.h"
#include "cli/util/exceptions.h"
#include "testing/stdout_capture.h"

namespace cli::plugins {
namespace {

using testing_support::StdoutCapture;

// A plugin whose module defines VERSION and SHORT_HELP only, with one entry of each kind.
class Probe : public PluginBase {
 public:
  // Both pointers may be null here because neither the base code nor these methods dereference
  // them.
  Probe() : PluginBase(nullptr, nullptr, "cli.plugins.probe.main") {
    COMMANDS = {
        {"run",
         {.arguments = {"<what>"},
          .flags = {{"-f --fast", "go fast [default: False]"}},
          .short_help = "Run it.",
          .long_help = "Run it."}},
        {"raw", {.short_help = "Raw words.", .external = true}},
        {"go", {.short_help = "Alias.", .long_help = "Alias.", .alias = "run-it"}},
        {"dry-run", {.short_help = "Dry.", .long_help = "Dry."}},
    };
    // Registration uses the looked-up name, not the typed one: "run_it" serves the alias target
    // "run-it", and "dry_run" serves the command "dry-run".
    method("run", &Probe::run);
    method("raw", &Probe::raw);
    method("run_it", &Probe::run_it);
    method("dry_run", &Probe::dry_run);
  }

  void setup(const std::string& command, const std::vector<std::string>& argv) override {
    setup_calls.emplace_back(command, argv);
  }

  // The methods return different statuses (7 or 0 here, 11 for run_it, 12 for dry_run), so the
  // status alone tells a test which one ran.
  CommandResult run(const Arguments& args) {
    last = args;
    return arg_flag(args, "--fast") ? 7 : 0;
  }
  CommandResult raw(const Arguments& args) {
    last = args;
    return std::nullopt;
  }
  CommandResult run_it(const Arguments& args) {
    last = args;
    return 11;
  }
  CommandResult dry_run(const Arguments&) { return 12; }

  // Holds the arguments of the latest call to run, raw or run_it; dry_run leaves it as it was.
  Arguments last;
  std::vector<std::pair<std::string, std::vector<std::string>>> setup_calls;
};

class PluginBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only these two constants are defined, so the other identity fields have to keep the defaults
    // of the base.
    ModuleTable::instance().add(std::make_shared<Module>(
        Module{.name = "cli.plugins.probe.main",
               .constants = {{"PLUGIN_NAME", "probe"}, {"VERSION", "Probe 9"}}}));
  }

  // Runs main and returns the status with which it ended the program, or its result.
  int run(Probe& probe, const std::vector<std::string>& argv, std::string* out = nullptr) {
    // The capture starts before main so that help and version text is caught, and is read after
    // the try block because that text comes with a ProgramExit. Other exceptions pass through and
    // fail the test.
    StdoutCapture capture;
    int status;
    try {
      status = probe.main(argv).value_or(0);
    } catch (const ProgramExit& exit) {
      status = exit.status;
    }
    if (out != nullptr) *out = capture.text();
    return status;
  }
};

TEST_F(PluginBaseTest, IdentityFieldsComeFromTheDefiningModule) {
  Probe probe;
  EXPECT_EQ(probe.PLUGIN_NAME, "probe");
  EXPECT_EQ(probe.VERSION, "Probe 9");
  EXPECT_EQ(probe.PLUGIN_CLASS, "PluginBase");
  EXPECT_EQ(probe.SHORT_HELP, "This is the base plugin from which all other plugins inherit.");
  // The right-hand USAGE is the namespace constant, the left one the object's copy.
  EXPECT_EQ(probe.USAGE, USAGE);
}

TEST_F(PluginBaseTest, ClassOfALoadedPackageReadsItsIdentityFromThatPackage) {
  PluginTable table = import_modules({std::string(ZORVA_TEST_PLUGIN_DIR) + "/hello"}, "plugins");
  // The plugin is made through the factory stored in the loaded module, the way a caller that
  // knows only the name "hello.Hello" gets it.
  auto plugin = (*get_module(table, "hello.Hello").plugin_class)(nullptr, nullptr);
  EXPECT_EQ(plugin->VERSION, "Hello Plugin 2.0");
  EXPECT_EQ(plugin->PLUGIN_NAME, "hello");
  EXPECT_EQ(plugin->PLUGIN_CLASS, "Hello");
}

TEST_F(PluginBaseTest, DispatchesToTheMethodNamedLikeTheCommand) {
  Probe probe;
  EXPECT_EQ(run(probe, {"run", "--fast", "x"}), 7);
  EXPECT_EQ(arg_text(probe.last, "<what>"), "x");
  // setup receives the words after the command as typed, before they are sorted into options and
  // arguments.
  EXPECT_EQ(probe.setup_calls.back(),
            (std::pair<std::string, std::vector<std::string>>{"run", {"--fast", "x"}}));
  EXPECT_EQ(run(probe, {"dry-run"}), 12);
}

TEST_F(PluginBaseTest, AliasRunsAnotherMethodButShowsTheTypedWord) {
  Probe probe;
  EXPECT_EQ(run(probe, {"go"}), 11);
  EXPECT_EQ(probe.setup_calls.back().first, "run-it");
  std::string out;
  // Help ends the program during the second parse, before the alias replaces the word, so the
  // usage line says "go" and not "run-it".
  EXPECT_EQ(run(probe, {"go", "--help"}, &out), 0);
  EXPECT_NE(out.find("  zorva probe go (-h | --help)"), std::string::npos) << out;
}

TEST_F(PluginBaseTest, ExternalCommandGetsItsWordsUnparsed) {
  Probe probe;
  // With a parsed command "--help" would print help and end there; here it arrives as a plain
  // word. The 0 stands for the empty result of raw.
  EXPECT_EQ(run(probe, {"raw", "--help", "-x", "y"}), 0);
  EXPECT_EQ(arg_words(probe.last, "<args>"), (std::vector<std::string>{"--help", "-x", "y"}));
  EXPECT_EQ(probe.setup_calls.back().first, "raw");
}

TEST_F(PluginBaseTest, HelpVersionAndUnknownWords) {
  Probe probe;
  std::string out;
  // The unknown word is turned into a help request, hence status 0 and the plugin's usage.
  EXPECT_EQ(run(probe, {"nope"}, &out), 0);
  EXPECT_EQ(out.rfind("This is the base plugin", 0), 0u) << out;
  EXPECT_NE(out.find("  zorva probe [options] <command> [<args>...]"), std::string::npos);

  EXPECT_EQ(run(probe, {"--version"}, &out), 0);
  EXPECT_EQ(out, "Probe 9\n");
  EXPECT_EQ(run(probe, {"run", "--version"}, &out), 0);
  EXPECT_EQ(out, "Probe 9\n");

  EXPECT_EQ(run(probe, {"run", "--help"}, &out), 0);
  EXPECT_EQ(
      out,
      "Run it.\n\nUsage:\n  zorva probe run (-h | --help)\n  zorva probe run --version\n"
      "  zorva probe run [options] <what>\n\nOptions:\n  -f --fast  go fast [default: False]\n"
      "  -h --help  Show this screen.\n\nDescription:\n  Run it.\n");

  // No words at all, or words that match no pattern: the usage on standard error, status 1.
  EXPECT_EQ(run(probe, {}), 1);
  // The required <what> is absent, so the command's own pattern fails although the plugin's
  // pattern matched.
  EXPECT_EQ(run(probe, {"run"}), 1);
  // Each call above ended inside docopt, which runs before setup.
  EXPECT_TRUE(probe.setup_calls.empty());
}

TEST_F(PluginBaseTest, Completion) {
  Probe probe;
  using Answer = std::pair<std::string, std::vector<std::string>>;
  // Candidates keep the order of COMMANDS, followed by the plugin's own options.
  EXPECT_EQ(probe.autocomplete_base("", {}),
            (Answer{"default", {"run", "raw", "go", "dry-run", "-h", "--help", "--version"}}));
  EXPECT_EQ(probe.autocomplete_base("", {"run"}), (Answer{"default", {}}));
  EXPECT_EQ(probe.autocomplete_base("", {"bogus"}), (Answer{"default", {}}));

  class Hooked : public Probe {
    Completion autocomplete(const std::string& command, const std::string& current,
                            const std::vector<std::string>& argv) override {
      return {"files", {command, current, std::to_string(argv.size())}};
    }
  } hooked;
  // The count is 2 because "run" is passed separately, and the hook's "files" takes the place of
  // "default".
  EXPECT_EQ(hooked.autocomplete_base("cu", {"run", "a", "b"}),
            (Answer{"files", {"run", "cu", "2"}}));
}

}  // namespace
}  // namespace cli::plugins
