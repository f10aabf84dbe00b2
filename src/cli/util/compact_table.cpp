#include "cli/util/compact_table.h"

#include <algorithm>
#include <iostream>

#include "cli/util/exceptions.h"
#include "cli/util/text.h"
#include "cli/util/visible.h"

namespace cli {

namespace {

// Standard output written a block at a time. Text longer than a block is written from where it
// is, and padding is made a block at a time, so that nothing is held twice however wide an
// entry or a column is.
class BlockWriter {
 public:
  BlockWriter() { out_.reserve(BLOCK); }

  void text(std::string_view text) {
    if (out_.size() + text.size() <= BLOCK) {
      out_ += text;
    } else {
      flush();
      write(text);
    }
    if (out_.size() == BLOCK) flush();
  }

  void spaces(std::size_t count) {
    while (count > 0) {
      const std::size_t n = std::min(count, BLOCK - out_.size());
      out_.append(n, ' ');
      count -= n;
      if (out_.size() == BLOCK) flush();
    }
  }

  void flush() {
    write(out_);
    out_.clear();
  }

 private:
  static constexpr std::size_t BLOCK = 64 * 1024;

  static void write(std::string_view text) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  std::string out_;
};

}  // namespace

CompactTable::CompactTable(std::initializer_list<std::string_view> columns, bool visible)
    : padding_(columns.size(), 0) {
  // The header is stored as an ordinary first row, before visible_ is set, so its entries are kept
  // as given.
  add_row(columns);
  visible_ = visible;
}

void CompactTable::add_row(std::initializer_list<std::string_view> row) {
  if (row.size() != padding_.size()) {
    throw CLIException("Number of entries and columns do not match!");
  }
  std::size_t column = 0;
  for (std::string_view entry : row) {
    // What is kept is what is shown; its visible form is written straight into the block.
    const std::size_t size = visible_ ? visible_size(entry, VisibleAs::TABLE_ENTRY) : entry.size();
    // Each entry is its length (seven bits a byte, low bits first, the top bit set on all but
    // the last byte) and its bytes.
    char prefix[10];
    std::size_t prefix_size = 0;
    for (std::size_t left = size;; left >>= 7) {
      prefix[prefix_size++] = static_cast<char>((left & 0x7F) | (left > 0x7F ? 0x80 : 0));
      if (left <= 0x7F) break;
    }
    const std::size_t needed = prefix_size + size;
    if (blocks_.empty() || blocks_.back().size() + needed > blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(std::max(BLOCK_BYTES, needed));
    }
    std::string& block = blocks_.back();
    block.append(prefix, prefix_size);
    const std::size_t start = block.size();
    if (visible_) {
      append_visible(block, entry, VisibleAs::TABLE_ENTRY);
    } else {
      block += entry;
    }
    const std::string_view kept = std::string_view(block).substr(start);
    padding_[column] = std::max(padding_[column], text::length(kept));
    ++column;
  }
}

void CompactTable::print() const {
  BlockWriter out;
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
      if (column == 0 && !first) out.text("\n");
      first = false;
      std::string_view entry(block.data() + at, length);
      at += length;
      out.text(entry);
      out.spaces(padding_[column] - text::length(entry) + 2);
      column = column + 1 == columns ? 0 : column + 1;
    }
  }
  out.text("\n");
  out.flush();
  std::cout.flush();
}

}  // namespace cli
