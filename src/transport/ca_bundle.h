#pragma once

#include <string>

namespace transport {

// The certificate bundle installed beside the running program: "cacert.pem" in its directory
// when that file exists, else empty (verification then uses the system's bundle).
std::string program_ca_bundle();

}  // namespace transport
