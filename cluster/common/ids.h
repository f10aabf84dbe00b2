#pragma once

// Identifiers and clocks shared by the cluster programs.

#include <string>

namespace zorva_cluster {

// A random version-4 UUID in its 36-character lower-case form.
std::string new_uuid();
// Seconds since the epoch, with a fractional part.
double now_seconds();
// The machine's host name.
std::string host_name();

}  // namespace zorva_cluster
