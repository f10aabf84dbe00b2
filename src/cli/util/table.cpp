#include "cli/util/table.h"

#include <algorithm>
#include <stdexcept>

#include "cli/util/exceptions.h"
#include "cli/util/text.h"

namespace cli {

Table::Table(std::vector<std::string> columns) {
  for (const auto& header : columns) {
    std::size_t pos = 0;
    char32_t previous = 0;
    while (pos < header.size()) {
      char32_t c = text::next(header, pos);
      if (text::is_space(c) && c == previous) {
        throw CLIException("Column headers cannot have more than one space between words");
      }
      previous = c;
    }
  }
  for (const auto& header : columns) padding.push_back(text::length(header));
  table.push_back(std::move(columns));
}

Table::Row Table::operator[](long index) const {
  long n = static_cast<long>(table.size());
  long i = index < 0 ? index + n : index;
  if (i < 0 || i >= n) throw std::out_of_range("list index out of range");
  return table[static_cast<std::size_t>(i)];
}

std::pair<std::size_t, std::size_t> Table::dimensions() const {
  return {table.size(), table.front().size()};
}

void Table::add_row(Row row) {
  if (row.size() != padding.size()) {
    throw CLIException("Number of entries and columns do not match!");
  }
  for (std::size_t i = 0; i < row.size(); ++i) {
    padding[i] = std::max(padding[i], text::length(row[i]));
  }
  table.push_back(std::move(row));
}

void Table::append_to(std::string& out) const {
  // The exact size when every entry is ASCII, and room for the line feed that printing adds.
  std::size_t line = 0;
  for (std::size_t width : padding) line += width + 2;
  out.reserve(out.size() + table.size() * (line + 1) + 1);
  for (std::size_t r = 0; r < table.size(); ++r) {
    if (r > 0) out += '\n';
    const Row& row = table[r];
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      out.append(padding[i] - text::length(row[i]) + 2, ' ');
    }
  }
}

std::string Table::str() const {
  std::string out;
  append_to(out);
  return out;
}

namespace {

struct Name {
  std::string text;
  std::size_t start;  // in characters
};

// A line as characters, with the byte offset at which each one begins (and one past the end).
struct Decoded {
  std::u32string chars;
  std::vector<std::size_t> offsets;
};

Decoded decode(std::string_view s) {
  Decoded d;
  std::size_t pos = 0;
  while (pos < s.size()) {
    d.offsets.push_back(pos);
    d.chars += text::next(s, pos);
  }
  d.offsets.push_back(s.size());
  return d;
}

// The header names of a table's first line with their start positions: a run of word
// characters joined by exactly one white-space character to a second run, or a run of at
// least two word characters alone.
std::vector<Name> header_names(std::string_view line) {
  Decoded d = decode(line);
  const std::u32string& c = d.chars;
  std::size_t n = c.size();
  auto run_end = [&](std::size_t from) {
    while (from < n && text::is_word(c[from])) ++from;
    return from;
  };
  std::vector<Name> names;
  for (std::size_t i = 0; i < n;) {
    if (!text::is_word(c[i])) {
      ++i;
      continue;
    }
    std::size_t first_end = run_end(i);
    std::size_t end = i;
    if (first_end + 1 < n && text::is_space(c[first_end]) && text::is_word(c[first_end + 1])) {
      end = run_end(first_end + 1);
    } else if (first_end - i >= 2) {
      end = first_end;
    }
    if (end == i) {
      i = first_end;
      continue;
    }
    names.push_back({std::string(line.substr(d.offsets[i], d.offsets[end] - d.offsets[i])), i});
    i = end;
  }
  return names;
}

// Byte offset of character `chars` in `s` (the end when the line is shorter).
std::size_t byte_offset(std::string_view s, std::size_t chars) {
  std::size_t pos = 0;
  while (pos < s.size() && chars > 0) {
    text::next(s, pos);
    --chars;
  }
  return pos;
}

}  // namespace

Table Table::parse(std::string_view string) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (true) {
    std::size_t lf = string.find('\n', from);
    if (lf == std::string_view::npos) {
      lines.push_back(string.substr(from));
      break;
    }
    lines.push_back(string.substr(from, lf - from));
    from = lf + 1;
  }
  std::vector<Name> names = header_names(lines.front());
  std::vector<std::string> headers;
  for (const auto& name : names) headers.push_back(name.text);
  Table result(std::move(headers));
  for (std::size_t l = 1; l < lines.size(); ++l) {
    std::string_view line = lines[l];
    Row row;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::size_t begin = byte_offset(line, names[i].start);
      std::size_t end = i + 1 < names.size() ? byte_offset(line, names[i + 1].start) : line.size();
      row.emplace_back(text::strip(line.substr(begin, end - begin)));
    }
    result.add_row(std::move(row));
  }
  return result;
}

}  // namespace cli
