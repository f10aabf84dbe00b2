#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// A plain-text table: left-aligned columns padded to their widest entry plus two blanks, no
// borders, no line feed after the last row. Widths count characters, not bytes.
class Table {
 public:
  using Row = std::vector<std::string>;

  explicit Table(std::vector<std::string> columns);

  // A copy of row `index`: 0 is the header row, a negative index counts from the end.
  Row operator[](long index) const;
  std::pair<std::size_t, std::size_t> dimensions() const;
  void add_row(Row row);
  // A row of the given entries, moved in (a braced list would copy each one).
  template <class... Entries>
  static Row row(Entries&&... entries) {
    Row r;
    r.reserve(sizeof...(entries));
    (r.emplace_back(std::forward<Entries>(entries)), ...);
    return r;
  }

  // The text form (what printing the table writes), or that text appended to `out`.
  std::string str() const;
  void append_to(std::string& out) const;

  // Reads back a table from its text form.
  static Table parse(std::string_view string);

  std::vector<Row> table;
  std::vector<std::size_t> padding;
};

}  // namespace cli
