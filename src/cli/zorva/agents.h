#pragma once

#include <string>
#include <string_view>

#include "cli/config.h"
#include "json/member_reader.h"
#include "json/value.h"

namespace cli::cluster {

// The master's agent objects (its "slaves" endpoint), in the master's order.
json::Value get_agents(std::string_view master, const Config& config);
// The same read for listing many agents: each agent goes to `agents` as the answer arrives.
json::Member get_agent_list(std::string_view master, const Config& config,
                            json::ElementSink& agents);

// The "host:port" of the first agent whose "id" is `agent_id`: the part of its "pid" after
// "@". Fails with "Unable to find agent '{id}'", with a CLIException for a "pid" without "@",
// and with the failures of get_agents.
std::string get_agent_address(std::string_view agent_id, std::string_view master,
                              const Config& config);

}  // namespace cli::cluster
