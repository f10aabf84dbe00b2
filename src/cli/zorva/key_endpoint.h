#pragma once

#include <string_view>

#include "cli/config.h"
#include "json/member_reader.h"
#include "json/value.h"

namespace cli::cluster {

// The member `key` of the JSON object that the master answers on `endpoint`. Failures:
// "Could not open '/{endpoint}' on master: {error}" and
// "Missing '{key}' key in data retrieved from master on '/{endpoint}'".
json::Value get_key_endpoint(std::string_view key, std::string_view endpoint,
                             std::string_view master, const Config& config);

// The same read for long lists: the member's elements go to `elements` as the answer arrives
// (cli::get_json_elements); fails the same ways, once the whole answer has been read.
json::Member get_key_endpoint_elements(std::string_view key, std::string_view endpoint,
                                       std::string_view master, const Config& config,
                                       json::ElementSink& elements);

}  // namespace cli::cluster
