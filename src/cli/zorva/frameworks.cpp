#include "cli/zorva/frameworks.h"

#include "cli/util/exceptions.h"
#include "cli/zorva/key_endpoint.h"
#include "json/access.h"

namespace cli::cluster {

json::Value get_frameworks(std::string_view master, const Config& config) {
  return get_key_endpoint("frameworks", "master/frameworks/", master, config);
}

json::Member get_framework_list(std::string_view master, const Config& config,
                                json::ElementSink& frameworks) {
  return get_key_endpoint_elements("frameworks", "master/frameworks/", master, config, frameworks);
}

std::string get_framework_address(std::string_view framework_id, std::string_view master,
                                  const Config& config) {
  json::Value frameworks = get_frameworks(master, config);
  simdjson::dom::array list = json::elements(*frameworks, "'frameworks'");
  for (simdjson::dom::element framework : list) {
    if (json::text_member(framework, "id") == framework_id) {
      // Copied into a string because the view points into `frameworks`, which is destroyed on
      // return.
      return std::string(json::text_member(framework, "webui_url"));
    }
  }
  // Reached when no id matches, which includes an empty list.
  throw CLIException("Unable to find framework '" + std::string(framework_id) + "'");
}

}  // namespace cli::cluster
