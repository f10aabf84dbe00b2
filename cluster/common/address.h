#pragma once

// "host:port" addresses of the master and the agents, as the flags give them (an "http://"
// in front and a "/" behind are accepted).

#include <optional>
#include <string>

namespace zorva_cluster {

struct Address {
  std::string host;
  int port = 0;
  std::string text() const { return host + ":" + std::to_string(port); }
};

std::optional<Address> parse_address(const std::string& text);

}  // namespace zorva_cluster
