#include "cli/plugins/leading_master.h"

#include <stdexcept>

#include "cli/util/exceptions.h"

namespace cli::plugins {

std::string leading_master(const Config* config) {
  try {
    if (config == nullptr) throw std::invalid_argument("the plugin has no configuration");
    return config->master();
  } catch (const std::exception& e) {
    throw CLIException(std::string("Unable to get leading master address: ") +
                       cli::full_message(e));
  }
}

}  // namespace cli::plugins
