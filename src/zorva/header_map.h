#pragma once

// The headers of a request, in the order they are set.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zorva {

// Header names are compared exactly as written; entries keep their insertion order, and setting a
// name that is already there replaces its value in place.
class HeaderMap {
 public:
  HeaderMap() = default;
  HeaderMap(std::initializer_list<std::pair<std::string, std::string>> entries);

  void set(const std::string& name, const std::string& value);
  const std::string* find(const std::string& name) const;
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  bool operator==(const HeaderMap&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace zorva
