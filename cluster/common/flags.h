#pragma once

// Command-line flags of the cluster programs: every argument is "--name=value" (a bare "--name"
// means "true"); unknown names and missing required flags are refused.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorva_cluster {

struct FlagSpec {
  std::string name;
  bool required = false;
  std::string default_value;
};

struct FlagError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Flags {
 public:
  Flags(int argc, const char* const* argv, const std::vector<FlagSpec>& specs);

  const std::string& get(const std::string& name) const;
  bool has(const std::string& name) const;
  int get_int(const std::string& name, int min, int max) const;
  bool get_bool(const std::string& name) const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace zorva_cluster
