#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace cli::plugins::config {

// The configuration text with every value under a `secret` key of the `master` and `agent`
// tables (or of each table of an array of them, "[[agent]]") replaced by "********", whatever
// its type. The values are found by the TOML reader's source positions, so every way of
// writing the key is covered: plain, quoted or dotted keys, inline tables and arrays (masked
// whole), "[master.secret]" sub-tables and arrays of tables (each value below masked). The
// rest of the text is unchanged. Fails when the text does not parse, or when a value is not
// found exactly where the reader placed it, rather than let a secret through.
std::string mask_secrets(std::string_view toml_text);

// The same, with `data`, the TOML reader's document of `toml_text`, already at hand: the values
// are looked for where `data` places them, so a document that is not the text's own (the text
// was changed since) is refused rather than masked at the wrong places.
std::string mask_secrets(std::string_view toml_text, const toml::table& data);

}  // namespace cli::plugins::config
