// Any text given to the address rule is either accepted, with "http://" or "http:" put in
// front when it names no scheme, or refused with a CLIException.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/util/address.h"
#include "cli/util/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string address(reinterpret_cast<const char*>(data), size);
  try {
    std::string result = cli::sanitize_address(address);
    bool kept = result == address || result == "http://" + address || result == "http:" + address;
    if (!kept) std::abort();
    // An accepted address holds no ASCII control character.
    for (char c : result) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    // An accepted address is accepted again unchanged.
    if (cli::sanitize_address(result) != result) std::abort();
  } catch (const cli::CLIException&) {
  }
  return 0;
}
