#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace cli {

// The most bytes of the configuration file that are read. A configuration is a few KB; past
// this a file (or a device without end, `/dev/zero`) is refused rather than read into memory.
inline constexpr std::size_t CONFIG_MAX_BYTES = 4 * 1024 * 1024;

// The most parts of one key or table header. The TOML reader recurses once for each part, and
// its bound on nested values does not count them: a key of about 30,000 parts overflows the
// 8 MiB main stack. With 64 parts in every key, a document is at most 128 tables deep outside
// inline values and 256 * 64 inside them, a fifth of the depth that overflows.
inline constexpr std::size_t CONFIG_MAX_KEY_PARTS = 64;

// The reason given for a file of more than CONFIG_MAX_BYTES bytes.
std::string config_too_large();

// The TOML document of a configuration text. The text's keys and table headers are counted
// first, and one of more than CONFIG_MAX_KEY_PARTS parts fails with a std::runtime_error that
// names the bound and the line; the reader's own failures are toml::parse_error.
toml::table parse_config_text(std::string_view text, std::string_view path = {});

}  // namespace cli
