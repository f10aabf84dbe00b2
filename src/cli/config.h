#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "cli/settings.h"
#include "transport/auth.h"

namespace cli {

// A value read from the configuration file without a type test: the text of a TOML string, or
// the TOML notation of any other value, with `is_text` false.
struct StoredValue {
  std::string text;
  bool is_text = true;

  bool operator==(std::string_view other) const { return is_text && text == other; }
};

// The client's configuration file: found and parsed once at construction, then read through
// accessors that validate the element they read on every call.
class Config {
 public:
  // Reads the file named by ZORVA_CLI_CONFIG, or else by the settings' default path.
  // `settings` may be null, in which case the variable must be set.
  explicit Config(const settings::Settings* settings);
  virtual ~Config() = default;

  std::string path;
  toml::table data;

  // The leading master's address: the configured one, the ZooKeeper leader, or the default.
  virtual std::string master() const;

  // The master's credentials as the file holds them (an integer stays an integer).
  virtual std::optional<StoredValue> principal() const;
  virtual std::optional<StoredValue> secret() const;
  virtual bool agent_ssl(bool default_value = false) const;
  virtual bool agent_ssl_verify(bool default_value = true) const;
  virtual std::int64_t agent_timeout(std::int64_t default_value = 5) const;
  virtual std::optional<std::string> agent_principal() const;
  virtual std::optional<std::string> agent_secret() const;
  virtual std::vector<std::string> plugins() const;
  virtual std::optional<::transport::BasicAuth> authentication_header() const;

 private:
  // The table under `key`, null when absent; fails (not a CLIException) when it is no table.
  const toml::table* table(std::string_view key) const;
  std::optional<StoredValue> credential(std::string_view table_key, std::string_view key) const;
};

}  // namespace cli
