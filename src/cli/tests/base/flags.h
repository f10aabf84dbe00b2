#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace cli::tests {

// Command-line flags of a cluster process: name -> value, kept in insertion order, since each
// becomes one argument "--{name}={value}" in that order.
class Flags {
 public:
  using Entry = std::pair<std::string, std::string>;

  Flags() = default;
  Flags(std::initializer_list<Entry> entries);

  bool contains(const std::string& key) const;
  // The value of `key`; std::out_of_range when it is missing.
  const std::string& at(const std::string& key) const;
  // Replaces the value of `key`, or appends the entry when the key is new.
  void set(const std::string& key, std::string value);
  // Appends the entry unless the key is already there.
  void set_default(const std::string& key, std::string value);

  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool operator==(const Flags&) const = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace cli::tests
