#pragma once

namespace cli::tests {

// Seconds the harness allows the cluster to settle: an agent to register with the master, a
// task's container to appear on the agent or to leave it.
inline constexpr int TIMEOUT = 5;

}  // namespace cli::tests
