#pragma once

// Percent-encoding of query names and values, on libcurl's encoder.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace transport {

// How a blank is written: "%20" as in any URL part, or "+" as application/x-www-form-urlencoded
// writes it.
enum class Blank { percent, plus };

// `text` with letters, digits and "_.-~" kept and every other byte as %XX (a blank per `blank`).
// Throws TransportError when the encoder cannot run.
std::string percent_encode(std::string_view text, Blank blank);

// name=value pairs, each side percent-encoded, joined by "&" in order.
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& pairs,
                         Blank blank);

}  // namespace transport
