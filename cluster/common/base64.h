// Base64 in the standard alphabet with padding, as the agent's streams carry process data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorva_cluster {

std::string base64_encode(std::string_view bytes);
// Strict decoding: no characters outside the alphabet, padding required; nullopt otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zorva_cluster
