#pragma once

#include <string>

namespace transport {

// Credentials sent as HTTP Basic authentication.
struct BasicAuth {
  std::string username;
  std::string password;

  bool operator==(const BasicAuth&) const = default;
};

}  // namespace transport
