#include "cli/util/compact_table.h"

#include <algorithm>
#include <iostream>

#include "cli/exceptions.h"
#include "cli/util/output.h"
#include "cli/util/text.h"

namespace cli {

CompactTable::CompactTable(std::initializer_list<std::string_view> columns, bool visible)
    : padding_(columns.size(), 0) {
  add_row(columns);
  visible_ = visible;
}

void CompactTable::add_row(std::initializer_list<std::string_view> row) {
  if (row.size() != padding_.size()) {
    throw CLIException("Number of entries and columns do not match!");
  }
  std::size_t column = 0;
  std::string shown;
  for (std::string_view entry : row) {
    if (visible_) {
      shown = table_entry(entry, true);
      entry = shown;
    }
    padding_[column] = std::max(padding_[column], text::length(entry));
    ++column;
    if (blocks_.empty() || blocks_.back().size() + entry.size() > blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(std::max(kBlockBytes, entry.size()));
    }
    blocks_.back() += entry;
    lengths_.push_back(static_cast<std::uint32_t>(entry.size()));
  }
}

void CompactTable::print() const {
  // Written a block at a time.
  constexpr std::size_t kBlock = 64 * 1024;
  std::string out;
  out.reserve(kBlock + 1024);
  const std::size_t columns = padding_.size();
  std::size_t block = 0, at = 0;
  for (std::size_t e = 0; e < lengths_.size(); ++e) {
    std::size_t column = e % columns;
    if (column == 0 && e > 0) out += '\n';
    // An entry that did not fit in a block starts the next one.
    if (at + lengths_[e] > blocks_[block].size()) {
      ++block;
      at = 0;
    }
    std::string_view entry(blocks_[block].data() + at, lengths_[e]);
    at += lengths_[e];
    out += entry;
    out.append(padding_[column] - text::length(entry) + 2, ' ');
    if (out.size() >= kBlock) {
      std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
      out.clear();
    }
  }
  out += '\n';
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  std::cout.flush();
}

}  // namespace cli
