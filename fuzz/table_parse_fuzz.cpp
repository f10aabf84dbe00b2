// Reading any text back as a table never fails, and a table read back prints and reads back
// to the same headers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/util/table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  cli::Table table = cli::Table::parse(text);
  auto [rows, columns] = table.dimensions();
  if (rows < 1) std::abort();
  cli::Table again = cli::Table::parse(table.str());
  if (again[0] != table[0] || again.dimensions().second != columns) std::abort();
  return 0;
}
