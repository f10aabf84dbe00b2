#pragma once

#include <string>
#include <string_view>

#include "cli/config.h"
#include "json/member_reader.h"
#include "json/value.h"

namespace cli::cluster {

// The master's framework objects (its "master/frameworks/" endpoint), in the master's order.
json::Value get_frameworks(std::string_view master, const Config& config);
// The same read for listing many frameworks: each framework goes to `frameworks` as the answer
// arrives.
json::Member get_framework_list(std::string_view master, const Config& config,
                                json::ElementSink& frameworks);

// The "webui_url" of the first framework whose "id" is `framework_id`. Fails with
// "Unable to find framework '{id}'" and with the failures of get_frameworks.
std::string get_framework_address(std::string_view framework_id, std::string_view master,
                                  const Config& config);

}  // namespace cli::cluster
