/*
 * Checks the help layout, completion and template functions against literal expected text, so a
 * change of a single blank shows up. The flags, completion and template tests also cover side
 * effects and limits: the entry that gains a flag, the word list that gains options, and values
 * that themselves contain braces.
 */
#include "cli/util/help.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

using plugins::CommandEntry;

TEST(FormatCommandsHelp, AlignsAndSortsByCharacterCode) {
  EXPECT_EQ(format_commands_help({{"list", "List things."}, {"inspect", "Inspect a thing."}}),
            "  inspect  Inspect a thing.\n"
            "  list     List things.\n");
  // '-' comes before capitals and capitals before small letters in character-code order, so "B"
  // precedes "b".
  EXPECT_EQ(format_commands_help({{"b", "x"}, {"B", "y"}, {"-a", "z"}}),
            "  -a  z\n"
            "  B   y\n"
            "  b   x\n");
  // The vector type is spelled out to pick one of the two overloads, which an empty brace list
  // would not do clearly.
  EXPECT_THROW(format_commands_help(std::vector<std::pair<std::string, std::string>>{}),
               std::invalid_argument);
}

TEST(FormatSubcommandsHelp, OptionsBlock) {
  struct Case {
    std::map<std::string, std::string> flags;
    std::string block;
  };
  // In the last case "-i --interactive" is the longest at 16 characters, so help texts start 18
  // after the indent and "-h --help", with 9, gets 9 blanks. Its "custom" text is replaced by the
  // standard one.
  const Case cases[] = {
      {{}, "  -h --help  Show this screen."},
      {{{"-a --all", "include all"}},
       "  -a --all   include all\n"
       "  -h --help  Show this screen."},
      {{{"--no-stdin", "no stdin"}},
       "  --no-stdin  no stdin\n"
       "  -h --help   Show this screen."},
      {{{"-t --tty", "tty"}, {"-i --interactive", "interactive"}, {"-h --help", "custom"}},
       "  -h --help         Show this screen.\n"
       "  -i --interactive  interactive\n"
       "  -t --tty          tty"},
  };
  for (const auto& c : cases) {
    // A fresh entry for each case, because the call changes the entry's flags.
    CommandEntry entry{.flags = c.flags, .short_help = "s", .long_help = "l"};
    EXPECT_EQ(format_subcommands_help(entry).flags, c.block);
    // Building the same command's usage again gives the same block.
    EXPECT_EQ(format_subcommands_help(entry).flags, c.block);
    EXPECT_EQ(entry.flags.at("-h --help"), "Show this screen.");
  }
}

TEST(FormatSubcommandsHelp, ArgumentsAndLongHelp) {
  CommandEntry entry{.arguments = {"<task-id>", "<command>", "[<args>...]"},
                     .short_help = "Attach",
                     .long_help =
                         "\n                Attach the CLI\n"
                         "                To detach type the sequence CTRL-p CTRL-q.\n"};
  SubcommandHelp help = format_subcommands_help(entry);
  EXPECT_EQ(help.arguments, "<task-id> <command> [<args>...]");
  EXPECT_EQ(help.short_help, "Attach");
  // The line feeds at both ends are gone, and the shared source indent has been replaced by two
  // blanks.
  EXPECT_EQ(help.long_help, "  Attach the CLI\n  To detach type the sequence CTRL-p CTRL-q.");

  CommandEntry mixed{.long_help = "\t  first\n  \n\t    second\n\n  \tthird"};
  // The common margin is compared character by character: "\t  " is shared by the first two
  // lines only and the third begins with blanks, so no margin is removed; the leading white
  // space of the whole text still goes.
  EXPECT_EQ(format_subcommands_help(mixed).long_help,
            "  first\n  \n  \t    second\n  \n    \tthird");
  CommandEntry none{};
  EXPECT_EQ(format_subcommands_help(none).arguments, "");
  // Empty long help still counts as one line, so it yields the two-blank indent and nothing more.
  EXPECT_EQ(format_subcommands_help(none).long_help, "  ");
}

TEST(Completions, DecisionTable) {
  struct Case {
    std::vector<std::string> argv;
    std::string current;
    std::optional<std::vector<std::string>> result;
  };
  const std::vector<std::string> all = {"list", "show", "-h", "--help", "--version"};
  // A single word with a non-empty current word returns all candidates, even if none matches. With
  // two words the current word no longer matters: only whether the first is a candidate decides
  // between no value and an empty list.
  const Case cases[] = {
      {{}, "", all},
      {{}, "li", all},
      {{"anything"}, "x", all},
      {{"list"}, "", std::nullopt},
      {{"--help"}, "", std::nullopt},
      {{"nope"}, "", std::vector<std::string>{}},
      {{"list", "more"}, "", std::nullopt},
      {{"nope", "more"}, "x", std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case, since completions appends to it and words would otherwise pile up.
    std::vector<std::string> words = {"list", "show"};
    EXPECT_EQ(completions(words, c.current, c.argv), c.result)
        << (c.argv.empty() ? "" : c.argv[0]) << "|" << c.current;
    // The three options are appended whatever the outcome, even when the result is empty or
    // absent.
    EXPECT_EQ(words, all);
  }
}

TEST(FillTemplate, FillsByNameAndRefusesUnknownNames) {
  // The value of y looks like a placeholder but comes out as "{x}", which shows that filled-in
  // text is not expanded again.
  EXPECT_EQ(fill_template("a {x} b {y} {x}", {{"x", "1"}, {"y", "{x}"}}), "a 1 b {x} 1");
  EXPECT_EQ(fill_template("{{literal}}", {}), "{literal}");
  EXPECT_THROW(fill_template("{unknown}", {{"x", "1"}}), std::invalid_argument);
  EXPECT_THROW(fill_template("open {", {}), std::invalid_argument);
}

}  // namespace
}  // namespace cli
