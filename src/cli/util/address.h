#pragma once

#include <string>
#include <string_view>

namespace cli {

// Checks that `address` names a master, agent or ZooKeeper server in a usable form: a URL
// with the scheme "http" or "https", or a host with an optional port (an IPv4 address must
// carry one). Returns the address, with "http://" put in front when it names no scheme.
// Refusals are CLIExceptions that name the fault.
std::string sanitize_address(std::string_view address);

// The refusal of an address given as a value that is not a text (a number in the
// configuration file, say), described by the value's type name.
[[noreturn]] void refuse_address_not_text(std::string_view type_name);

}  // namespace cli
