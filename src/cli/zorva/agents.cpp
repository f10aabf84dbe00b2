#include "cli/zorva/agents.h"

#include "cli/util/exceptions.h"
#include "cli/zorva/key_endpoint.h"
#include "json/access.h"

namespace cli::cluster {

json::Value get_agents(std::string_view master, const Config& config) {
  return get_key_endpoint("slaves", "slaves", master, config);
}

json::Member get_agent_list(std::string_view master, const Config& config,
                            json::ElementSink& agents) {
  return get_key_endpoint_elements("slaves", "slaves", master, config, agents);
}

std::string get_agent_address(std::string_view agent_id, std::string_view master,
                              const Config& config) {
  json::Value agents = get_agents(master, config);
  // The elements and the text views taken from them point into `agents`, so it has to outlive the
  // loop; the result is copied into a string.
  simdjson::dom::array list = json::elements(*agents, "'slaves'");
  for (simdjson::dom::element agent : list) {
    if (json::text_member(agent, "id") != agent_id) continue;
    // "slave(1)@10.0.0.1:5051": the address is the piece after the first "@", up to the next.
    std::string_view pid = json::text_member(agent, "pid");
    std::size_t at = pid.find('@');
    if (at == std::string_view::npos) {
      throw CLIException("Unable to get the address of agent '" + std::string(agent_id) +
                         "': its 'pid' holds no '@': '" + std::string(pid) + "'");
    }
    std::string_view rest = pid.substr(at + 1);
    // Without a second "@", find gives npos and substr keeps the whole rest.
    return std::string(rest.substr(0, rest.find('@')));
  }
  throw CLIException("Unable to find agent '" + std::string(agent_id) + "'");
}

}  // namespace cli::cluster
