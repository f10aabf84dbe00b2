#pragma once

// The agent's HTTP endpoints: "containers", the streaming API at "api/v1"
// (LAUNCH_NESTED_CONTAINER_SESSION, ATTACH_CONTAINER_OUTPUT, ATTACH_CONTAINER_INPUT,
// WAIT_CONTAINER) and the master's internal launch call.

#include <httplib.h>

#include <atomic>
#include <chrono>

#include "agent/containers.h"

namespace zorva_cluster {

struct AgentApiOptions {
  // Quiet output streams carry a heartbeat record this often.
  std::chrono::milliseconds heartbeat_interval{5000};
};

void add_agent_routes(httplib::Server& server, Containers& containers,
                      const std::atomic<bool>& stopping, AgentApiOptions options = {});

// The message the agent answers (HTTP 500) when a container's process has no terminal.
inline constexpr const char* SWITCHBOARD_DISABLED =
    "I/O switchboard server was disabled for this container";

}  // namespace zorva_cluster
