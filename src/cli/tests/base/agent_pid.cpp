/*
 * Splits an agent's pid text into id and address by scanning for the first ")@" that leaves both
 * parts non-empty.
 */
#include "cli/tests/base/agent_pid.h"

#include <algorithm>
#include <cctype>

namespace cli::tests {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal takes the length from `a` alone
  // and would run past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<AgentPid> parse_agent_pid(std::string_view pid) {
  constexpr std::string_view prefix = "slave(";
  constexpr std::string_view separator = ")@";
  if (pid.size() < prefix.size() || !same_ignoring_case(pid.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  std::string_view rest = pid.substr(prefix.size());
  // The shortest id after which ")@" follows and leaves at least one character of address.
  for (std::size_t length = 1; length + separator.size() < rest.size(); ++length) {
    // For "slave(1)@h:5" the rest is "1)@h:5"; the separator matches at length 1, giving id "1"
    // and addr "h:5".
    if (rest.substr(length, separator.size()) == separator) {
      return AgentPid{std::string(rest.substr(0, length)),
                      std::string(rest.substr(length + separator.size()))};
    }
  }
  return std::nullopt;
}

}  // namespace cli::tests
