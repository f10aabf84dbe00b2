// Any configuration file is either refused with a CLIException at load, or loads and then
// answers every accessor with a value or a failure, never a crash; `config show` either masks
// every value under its secrets or refuses.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "cli/config.h"
#include "cli/plugins/config/secrets.h"
#include "cli/util/exceptions.h"

namespace {

const std::string& config_path() {
  static const std::string path = [] {
    std::string p = "/tmp/zorva-config-fuzz-" + std::to_string(getpid()) + ".toml";
    setenv("ZORVA_CLI_CONFIG", p.c_str(), 1);
    return p;
  }();
  return path;
}

template <class F>
void call(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

constexpr std::string_view MASK = "********";

bool all_zero(const toml::node& node) {
  if (const toml::table* table = node.as_table()) {
    for (auto&& [key, value] : *table) {
      if (!all_zero(value)) return false;
    }
    return true;
  }
  if (const toml::array* array = node.as_array()) {
    for (const toml::node& value : *array) {
      if (!all_zero(value)) return false;
    }
    return true;
  }
  return node.value_exact<std::int64_t>() == 0;
}

bool secrets_zero(const toml::node* owner) {
  if (owner == nullptr) return true;
  if (const toml::table* table = owner->as_table()) {
    const toml::node* secret = table->get("secret");
    return secret == nullptr || all_zero(*secret);
  }
  if (const toml::array* array = owner->as_array()) {
    for (const toml::node& element : *array) {
      if (!secrets_zero(&element)) return false;
    }
  }
  return true;
}

// With each mask read as the value 0, the text parses and every value under a secret is 0: the
// masks stand exactly where the values stood, and no part of a value is left.
void check_masked(std::string masked) {
  for (std::size_t at = masked.find(MASK); at != std::string::npos; at = masked.find(MASK, at)) {
    masked.replace(at, MASK.size(), "0");
  }
  toml::table reread;
  try {
    reread = toml::parse(masked);
  } catch (const toml::parse_error&) {
    std::abort();
  }
  if (!secrets_zero(reread.get("master")) || !secrets_zero(reread.get("agent"))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(config_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    cli::Config config(nullptr);
    call([&] { config.principal(); });
    call([&] { config.secret(); });
    call([&] { config.agent_ssl(); });
    call([&] { config.agent_ssl_verify(); });
    call([&] { config.agent_timeout(); });
    call([&] { config.agent_principal(); });
    call([&] { config.agent_secret(); });
    call([&] { config.plugins(); });
    call([&] { config.authentication_header(); });
    // A file that loaded has its secrets masked, or is refused; masked, nothing of them is left.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string masked;
    try {
      masked = cli::plugins::config::mask_secrets(text);
    } catch (const std::runtime_error&) {
      return 0;
    }
    if (text.find(MASK) == std::string::npos) check_masked(masked);
  } catch (const cli::CLIException&) {
  }
  return 0;
}
