#include "cli/util/compact_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/util/exceptions.h"
#include "cli/util/output.h"
#include "cli/util/table.h"
#include "testing/stdout_capture.h"

namespace cli {
namespace {

// What print() writes to standard output.
std::string printed(const CompactTable& table) {
  testing_support::StdoutCapture capture;
  table.print();
  return capture.text();
}

// The same text as Table, for rows of every width, non-ASCII entries and empty ones, long
// entries, and for tables long enough to be written in several blocks.
TEST(CompactTable, PrintsWhatTableGives) {
  for (int rows : {0, 1, 3, 20000}) {
    Table table({"ID", "State", "Caf\xc3\xa9"});
    CompactTable compact({"ID", "State", "Caf\xc3\xa9"});
    for (int r = 0; r < rows; ++r) {
      std::string id = "task-" + std::to_string(r * 7919 % 100003);
      std::string state =
          r % 3 == 0 ? "" : (r % 3 == 1 ? "TASK_RUNNING" : "\xe2\x82\xac\xe2\x82\xac");
      std::string long_entry(static_cast<std::size_t>(r % 41), 'x');
      table.add_row(Table::row(id, state, long_entry));
      compact.add_row({id, state, long_entry});
    }
    // Compared without a diff of texts of megabytes: the first difference is shown.
    const std::string got = printed(compact), want = table.str() + "\n";
    const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(g == got.end() && w == want.end())
        << rows << " rows: differs at " << (g - got.begin()) << " of " << got.size() << "/"
        << want.size() << ": " << std::string(g, got.end()).substr(0, 80) << " | "
        << std::string(w, want.end()).substr(0, 80);
  }
}

// Entries whose lengths take one, two or three bytes to note, and longer than a block, between
// short ones.
TEST(CompactTable, KeepsLongEntriesWhole) {
  Table table({"A", "B"});
  CompactTable compact({"A", "B"});
  for (std::size_t length : {0u, 127u, 128u, 300u, 16383u, 16384u, (1u << 20) + 5, 3u}) {
    std::string entry(length, 'y');
    if (length > 0) entry.back() = 'z';
    table.add_row(Table::row(entry, std::to_string(length)));
    compact.add_row({entry, std::to_string(length)});
  }
  EXPECT_TRUE(printed(compact) == table.str() + "\n");
}

// For a terminal, entries are kept as table_entry shows them, and padded by what is shown.
TEST(CompactTable, KeepsEntriesVisibleWhenAsked) {
  const std::string bell = "a\x07b", escape = "\x1b[2J";
  Table table({"A\x07", "B"});
  table.add_row(Table::row(table_entry(bell, true), table_entry(escape, true)));
  table.add_row(Table::row(table_entry("plain", true), table_entry("", true)));
  CompactTable compact({"A\x07", "B"}, true);
  compact.add_row({bell, escape});
  compact.add_row({"plain", ""});
  EXPECT_EQ(printed(compact), table.str() + "\n");
  EXPECT_NE(table_entry(escape, true), escape) << "nothing made visible";
}

TEST(CompactTable, RefusesARowOfAnotherWidth) {
  CompactTable compact({"A", "B"});
  try {
    compact.add_row({"1"});
    FAIL() << "no error";
  } catch (const CLIException& e) {
    EXPECT_STREQ(e.what(), "Number of entries and columns do not match!");
  }
  EXPECT_EQ(printed(compact), "A  B  \n");
}

}  // namespace
}  // namespace cli
