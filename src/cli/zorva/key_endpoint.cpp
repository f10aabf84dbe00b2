#include "cli/zorva/key_endpoint.h"

#include <string>

#include "cli/http.h"
#include "cli/util/exceptions.h"
#include "json/access.h"

namespace cli::cluster {

json::Value get_key_endpoint(std::string_view key, std::string_view endpoint,
                             std::string_view master, const Config& config) {
  json::Value data;
  try {
    data = get_json(master, endpoint, config);
  } catch (const std::exception& e) {
    throw CLIException("Could not open '/" + std::string(endpoint) +
                       "' on master: " + full_message(e));
  }
  // A null member still counts as found. An answer that is no object, such as `[1, 2]`, ends as a
  // missing key.
  auto value = json::find(*data, key);
  if (!value) {
    throw CLIException("Missing '" + std::string(key) +
                       "' key in data retrieved from master on '/" + std::string(endpoint) + "'");
  }
  return data.at(*value);
}

json::Member get_key_endpoint_elements(std::string_view key, std::string_view endpoint,
                                       std::string_view master, const Config& config,
                                       json::ElementSink& elements) {
  json::Member data;
  try {
    data = get_json_elements(master, endpoint, config, std::nullopt, key, elements);
  } catch (const std::exception& e) {
    // Elements that arrived before the failure may already be in `elements`; nothing here takes
    // them back.
    throw CLIException("Could not open '/" + std::string(endpoint) +
                       "' on master: " + full_message(e));
  }
  if (!data.found()) {
    throw CLIException("Missing '" + std::string(key) +
                       "' key in data retrieved from master on '/" + std::string(endpoint) + "'");
  }
  return data;
}

}  // namespace cli::cluster
