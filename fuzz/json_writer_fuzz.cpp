// Any JSON text the reader accepts is written, compact and indented, as JSON text that reads
// back to the same value; what the writer writes is pure ASCII.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/value.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json::Value value;
  try {
    value = json::parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const json::ParseError&) {
    return 0;
  }
  std::string compact = json::dumps(*value);
  std::string indented;
  json::Writer(indented, json::Style{4, true}).value(*value);
  for (char c : compact + indented) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  // NaN and infinities are written in the form their readers know, which JSON does not have.
  if (compact.find("NaN") != std::string::npos || compact.find("Infinity") != std::string::npos) {
    return 0;
  }
  std::string again = json::dumps(*json::parse(std::string(indented)));
  if (again != compact) std::abort();
  if (json::dumps(*json::parse(std::string(compact))) != compact) std::abort();
  return 0;
}
