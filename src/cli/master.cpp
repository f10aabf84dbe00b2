#include "cli/config.h"
#include "cli/exceptions.h"

namespace cli {

// Leader discovery comes with the cluster reader; until then only the default address is
// known.
std::string Config::master() const {
  if (data.get("master") == nullptr) return "127.0.0.1:5050";
  throw CLIException("Unable to get leading master address: not available in this build");
}

}  // namespace cli
