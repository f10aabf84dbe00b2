#include "cli/util/compact_table.h"

#include <algorithm>
#include <iostream>

#include "cli/util/exceptions.h"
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
    // Each entry is its length (seven bits a byte, low bits first, the top bit set on all but
    // the last byte) and its bytes.
    char prefix[10];
    std::size_t prefix_size = 0;
    for (std::size_t left = entry.size();; left >>= 7) {
      prefix[prefix_size++] = static_cast<char>((left & 0x7F) | (left > 0x7F ? 0x80 : 0));
      if (left <= 0x7F) break;
    }
    const std::size_t needed = prefix_size + entry.size();
    if (blocks_.empty() || blocks_.back().size() + needed > blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(std::max(BLOCK_BYTES, needed));
    }
    blocks_.back().append(prefix, prefix_size);
    blocks_.back() += entry;
  }
}

void CompactTable::print() const {
  // Written a block at a time.
  constexpr std::size_t BLOCK = 64 * 1024;
  std::string out;
  out.reserve(BLOCK + 1024);
  const std::size_t columns = padding_.size();
  std::size_t column = 0;
  bool first = true;
  for (const std::string& block : blocks_) {
    for (std::size_t at = 0; at < block.size();) {
      std::size_t length = 0;
      for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(block[at++]);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if (byte < 0x80) break;
      }
      if (column == 0 && !first) out += '\n';
      first = false;
      std::string_view entry(block.data() + at, length);
      at += length;
      out += entry;
      out.append(padding_[column] - text::length(entry) + 2, ' ');
      if (out.size() >= BLOCK) {
        std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
        out.clear();
      }
      column = column + 1 == columns ? 0 : column + 1;
    }
  }
  out += '\n';
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  std::cout.flush();
}

}  // namespace cli
