#pragma once

// HTTP reads of the master's and agents' JSON endpoints.

#include <optional>
#include <string>
#include <string_view>

#include "cli/query.h"
#include "json/member_reader.h"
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
// "Could not load JSON from '{data}': {error}", where a body longer than SHOWN_BODY_BYTES shows
// its first SHOWN_BODY_BYTES (cut where a character begins), "..." and " ({size} bytes in all)".
json::Value get_json(std::string_view addr, std::string_view endpoint, const Config& config,
                     const std::optional<Query>& query = std::nullopt);

// The longest body that "Could not load JSON from '{data}': {error}" shows whole.
inline constexpr std::size_t SHOWN_BODY_BYTES = 64 * 1024;

// The same read as get_json, for answers too large to hold: the body is read as it arrives,
// and the elements of the array member `key` of its top-level object go to `elements` one at a
// time as they are decoded (json::MemberReader); a new attempt of the GET resets `elements`.
// The body is checked whole and fails like get_json, except that a body longer than
// SHOWN_BODY_BYTES that is not JSON shows at "{data}" its first SHOWN_BODY_BYTES (cut where a
// character begins), "..." and " ({size} bytes in all)". One value of the body (an element, a
// key, any other value) whose text is longer than an answer held whole
// (transport::MAX_HELD_BODY_BYTES) fails the read as it arrives (json::ValueTooLarge), before
// it is held. Returns what was found of the member.
json::Member get_json_elements(std::string_view addr, std::string_view endpoint,
                               const Config& config, const std::optional<Query>& query,
                               std::string_view key, json::ElementSink& elements);

}  // namespace cli
