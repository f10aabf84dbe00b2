#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A Table for many rows: the same text, but the entries of every row are held in one buffer
// (no string or vector per row), and the text is written out in pieces instead of being built
// whole, so memory is little more than the entries themselves.
class CompactTable {
 public:
  // With `visible`, every entry of the rows added is kept as table_entry(entry, true) gives it.
  explicit CompactTable(std::initializer_list<std::string_view> columns, bool visible = false);

  // Adds a row; CLIException "Number of entries and columns do not match!" as Table's.
  void add_row(std::initializer_list<std::string_view> row);

  // Writes the text that Table::str() gives for the same rows, and one line feed, to standard
  // output.
  void print() const;

 private:
  // The entries, row after row, each its length and its bytes, in blocks that are filled and
  // never moved (a growing buffer would hold its old and new copies at once); an entry that
  // does not fit in what is left of the last block starts a new one.
  static constexpr std::size_t BLOCK_BYTES = 1 << 20;
  std::vector<std::string> blocks_;
  std::vector<std::size_t> padding_;
  bool visible_ = false;
};

}  // namespace cli
