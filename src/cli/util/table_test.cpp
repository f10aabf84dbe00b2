/*
 * Checks the text table in both directions: rows are printed into padded columns, and printed text
 * is parsed back into the same rows and widths. One worked example and its literal text serve
 * both, so a change of layout shows up in printing and parsing alike. The tests read the table's
 * public rows and widths directly, and compare the exact message when a header or a row is
 * refused.
 */
#include "cli/util/table.h"

#include <gtest/gtest.h>

#include "cli/util/exceptions.h"

namespace cli {
namespace {

Table worked_example() {
  Table table({"ID", "State", "Framework ID"});
  table.add_row({"task-1", "TASK_RUNNING", "fw-7"});
  table.add_row({"t2", "TASK_FINISHED", "fw-7"});
  return table;
}

// The widths 6, 13 and 12 come from "task-1", "TASK_FINISHED" and "Framework ID". With two blanks
// after each column a line has 8 + 15 + 14 = 37 characters, and the blanks at its end are part of
// the expected text.
const char* const WORKED_EXAMPLE =
    "ID      State          Framework ID  \n"
    "task-1  TASK_RUNNING   fw-7          \n"
    "t2      TASK_FINISHED  fw-7          ";

TEST(Table, PrintsLeftAlignedColumnsWithoutFinalLineFeed) {
  Table table = worked_example();
  EXPECT_EQ(table.str(), WORKED_EXAMPLE);
  EXPECT_EQ(table.padding, (std::vector<std::size_t>{6, 13, 12}));
  EXPECT_EQ(table.dimensions(), (std::pair<std::size_t, std::size_t>{3, 3}));
}

TEST(Table, HeaderOnlyAndEmptyEntries) {
  Table table({"A long header", "B"});
  EXPECT_EQ(table.str(), "A long header  B  ");
  EXPECT_EQ(table.dimensions(), (std::pair<std::size_t, std::size_t>{1, 2}));
  // Empty entries are still padded: (13 + 2) + (1 + 2) = 18 blanks.
  table.add_row({"", ""});
  EXPECT_EQ(table.str(), "A long header  B  \n                  ");
}

TEST(Table, NoColumns) {
  Table table({});
  EXPECT_EQ(table.str(), "");
  // Line feeds only separate rows, so the header and two empty rows give two of them.
  table.add_row({});
  table.add_row({});
  EXPECT_EQ(table.str(), "\n\n");
  EXPECT_EQ(table.dimensions(), (std::pair<std::size_t, std::size_t>{3, 0}));
  EXPECT_TRUE(table[1].empty());
}

TEST(Table, WidthsCountCharactersNotBytes) {
  Table table({"ID"});
  // Three characters in six bytes: counting bytes would give the header four blanks too many...
  // three more than the three expected.
  table.add_row({"äöü"});
  EXPECT_EQ(table.padding[0], 3u);
  EXPECT_EQ(table.str(), "ID   \näöü  ");
  Table back = Table::parse(table.str());
  EXPECT_EQ(back[1], (Table::Row{"äöü"}));
  // Each byte of an ill-formed sequence counts as one character.
  Table invalid({"ID"});
  invalid.add_row({"\xc0\x8a\xff"});
  EXPECT_EQ(invalid.padding[0], 3u);
}

TEST(Table, HeaderChecks) {
  struct Case {
    std::vector<std::string> headers;
    bool accepted;
  };
  // Only white space between words counts: a leading run passes, but two in a row inside a header
  // do not, be they blanks, tabs or no-break spaces.
  const Case cases[] = {
      {{"Agent ID", "Framework ID"}, true},
      {{" \tmixed"}, true},
      {{" leading"}, true},
      {{"trailing "}, true},
      {{"two  blanks"}, false},
      {{"ok", "two\t\ttabs"}, false},
      {{"nbsp\u00a0\u00a0twice"}, false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(Table{c.headers}) << c.headers.back();
    } else {
      try {
        Table table(c.headers);
        ADD_FAILURE() << "accepted " << c.headers.back();
      } catch (const CLIException& e) {
        EXPECT_STREQ(e.what(), "Column headers cannot have more than one space between words");
      }
    }
  }
}

TEST(Table, RowOfWrongLengthIsRefusedAndChangesNothing) {
  Table table = worked_example();
  // One entry too few, then one too many, both against the same table, so the checks after the
  // loop cover either refusal.
  for (Table::Row row : {Table::Row{"a", "b"}, Table::Row{"a", "b", "c", "a very long entry"}}) {
    try {
      table.add_row(row);
      ADD_FAILURE() << "row accepted";
    } catch (const CLIException& e) {
      EXPECT_STREQ(e.what(), "Number of entries and columns do not match!");
    }
  }
  EXPECT_EQ(table.dimensions(), (std::pair<std::size_t, std::size_t>{3, 3}));
  EXPECT_EQ(table.padding, (std::vector<std::size_t>{6, 13, 12}));
}

TEST(Table, RowAccessReturnsCopies) {
  Table table = worked_example();
  Table::Row header = table[0];
  header[0] = "changed";
  EXPECT_EQ(table[0], (Table::Row{"ID", "State", "Framework ID"}));
  // Three rows allow the indexes -3 to 2; 3 and -4 are the nearest ones outside.
  EXPECT_EQ(table[-1], (Table::Row{"t2", "TASK_FINISHED", "fw-7"}));
  EXPECT_THROW(table[3], std::out_of_range);
  EXPECT_THROW(table[-4], std::out_of_range);
}

TEST(TableParse, ReadsBackThePrintedForm) {
  Table back = Table::parse(WORKED_EXAMPLE);
  EXPECT_EQ(back.table, worked_example().table);
  EXPECT_EQ(back.padding, (std::vector<std::size_t>{6, 13, 12}));

  // A final line feed starts one more row, which reads as empty cells.
  Table with_line_feed = Table::parse(std::string(WORKED_EXAMPLE) + "\n");
  EXPECT_EQ(with_line_feed.dimensions(), (std::pair<std::size_t, std::size_t>{4, 3}));
  EXPECT_EQ(with_line_feed[3], (Table::Row{"", "", ""}));

  // The carriage return falls into the last cell of each line and must not stay in its text.
  std::string crlf = "ID      State  \r\ntask-1  RUN    \r\nt2      X      \r";
  Table from_crlf = Table::parse(crlf);
  EXPECT_EQ(from_crlf[1], (Table::Row{"task-1", "RUN"}));
  EXPECT_EQ(from_crlf[2], (Table::Row{"t2", "X"}));

  EXPECT_EQ(Table::parse("").dimensions(), (std::pair<std::size_t, std::size_t>{1, 0}));
}

TEST(TableParse, HeaderNames) {
  struct Case {
    std::string line;
    std::vector<std::string> names;
  };
  // A name holds at most two words joined by one white space character, so the third word starts a
  // new name. A lone one-letter word gives no name, though "a b" does.
  const Case cases[] = {
      {"Last Seen At", {"Last Seen", "At"}},
      {"Framework-ID", {"Framework", "ID"}},
      {"X  ID", {"ID"}},
      {"a b  cd", {"a b", "cd"}},
      {"ÄÖ  Größe", {"ÄÖ", "Größe"}},
      {"NAME\tDESC", {"NAME\tDESC"}},
      {"  ID  ", {"ID"}},
      // Bytes that are not well-formed UTF-8 (here an overlong line feed) are no letters.
      {"ab\xc0\x8a"
       "cd",
       {"ab", "cd"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Table::parse(c.line)[0], c.names) << c.line;
  }
}

// The first column is 5 + 2 = 7 characters wide here, so the second cell is everything from
// position 7, whatever blanks it contains.
TEST(TableParse, CellsAreCutByPositionSoInnerBlanksSurvive) {
  Table table({"NAME", "DESCRIPTION"});
  table.add_row({"agent", "Interacts with the Zorva agents"});
  table.add_row({"x", ""});
  Table back = Table::parse(table.str());
  EXPECT_EQ(back.table, table.table);
  // A line shorter than a column's start gives an empty cell.
  EXPECT_EQ(Table::parse("NAME  DESCRIPTION\nab")[1], (Table::Row{"ab", ""}));
}

}  // namespace
}  // namespace cli
