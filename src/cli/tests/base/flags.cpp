/*
 * Keeps flags in a plain vector and searches it linearly, so insertion order survives and a key
 * occurs once. Both setters look for the key before appending, which is what maintains that.
 */
#include "cli/tests/base/flags.h"

#include <algorithm>
#include <stdexcept>

namespace cli::tests {

// Going through set() means a repeated key keeps its first position but takes its last value: a=1,
// b=2, a=3 becomes a=3, b=2.
Flags::Flags(std::initializer_list<Entry> entries) {
  for (const auto& [key, value] : entries) set(key, value);
}

bool Flags::contains(const std::string& key) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.first == key; });
}

const std::string& Flags::at(const std::string& key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return entry.second;
  }
  throw std::out_of_range("'" + key + "'");
}

void Flags::set(const std::string& key, std::string value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(key, std::move(value));
}

void Flags::set_default(const std::string& key, std::string value) {
  if (!contains(key)) entries_.emplace_back(key, std::move(value));
}

}  // namespace cli::tests
