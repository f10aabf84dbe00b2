#include "common/address.h"

#include <charconv>

namespace zorva_cluster {

std::optional<Address> parse_address(const std::string& text) {
  std::string rest = text;
  if (rest.rfind("http://", 0) == 0) rest = rest.substr(7);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  Address address;
  address.host = rest.substr(0, colon);
  if (address.host.find_first_of("/@ ") != std::string::npos) return std::nullopt;
  const char* begin = rest.data() + colon + 1;
  const char* end = rest.data() + rest.size();
  auto [ptr, ec] = std::from_chars(begin, end, address.port);
  if (ec != std::errc() || ptr != end || address.port < 1 || address.port > 65535) {
    return std::nullopt;
  }
  return address;
}

}  // namespace zorva_cluster
