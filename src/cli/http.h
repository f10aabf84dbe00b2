#pragma once

// HTTP reads of the master's and agents' JSON endpoints.

#include <optional>
#include <string>
#include <string_view>

#include "cli/query.h"
#include "json/member_elements.h"
#include "json/value.h"

namespace cli {

class Config;

// One GET of "{addr}/{endpoint}" (with "?{query}" when a query is given), `addr` as
// sanitize_address returns it, with the master's credentials and the time-out of `config`.
// Returns the body, whatever the status, once it is known to be UTF-8. Failures are
// CLIExceptions: "Unable to sanitize address '{addr}': {error}" or
// "Unable to open url '{url}': {error}".
std::string read_endpoint(std::string_view addr, std::string_view endpoint, const Config& config,
                          const std::optional<Query>& query = std::nullopt);

// The body of read_endpoint decoded as JSON; a body that is not JSON fails with
// "Could not load JSON from '{data}': {error}".
json::Value get_json(std::string_view addr, std::string_view endpoint, const Config& config,
                     const std::optional<Query>& query = std::nullopt);

// The body of read_endpoint, checked as JSON like get_json does, with the array member `key`
// of its top-level object decoded element by element on demand: for answers too large to
// hold as one decoded document. Fails like get_json.
json::MemberElements get_json_elements(std::string_view addr, std::string_view endpoint,
                                       const Config& config, const std::optional<Query>& query,
                                       std::string_view key);

}  // namespace cli
