#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli::tests {

// The fields of an agent's pid matched whole against "slave({id})@{addr}": the literal parts
// where the pattern puts them (letters in any case), `id` as short as a whole match allows,
// `addr` the rest, each at least one character. Nothing when the text does not match.
struct AgentPid {
  std::string id;
  std::string addr;
  bool operator==(const AgentPid&) const = default;
};
std::optional<AgentPid> parse_agent_pid(std::string_view pid);

}  // namespace cli::tests
