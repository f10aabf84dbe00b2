#pragma once

#include <string>
#include <string_view>

namespace cli::plugins::config {

// The configuration text with the value of every `secret` of the `master` and `agent`
// tables replaced by "********", found by the TOML reader's source positions so that every
// way of writing the key (plain, dotted, inline table) is covered. The rest of the text is
// unchanged. Fails when the text does not parse, as the secrets could not be located.
std::string mask_secrets(std::string_view toml_text);

}  // namespace cli::plugins::config
