// Any configuration file is either refused with a CLIException at load, or loads and then
// answers every accessor with a value or a failure, never a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/config.h"
#include "cli/exceptions.h"
#include "cli/plugins/config/secrets.h"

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
    // A file that loaded has its secrets located.
    std::string masked =
        cli::plugins::config::mask_secrets(std::string(reinterpret_cast<const char*>(data), size));
    (void)masked;
  } catch (const cli::CLIException&) {
  }
  return 0;
}
