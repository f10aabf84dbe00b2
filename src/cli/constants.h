#pragma once

namespace cli {

// The master and agent addresses used when the configuration names none.
inline constexpr const char* DEFAULT_MASTER_IP = "127.0.0.1";
inline constexpr const char* DEFAULT_MASTER_PORT = "5050";
inline constexpr const char* DEFAULT_AGENT_IP = "127.0.0.1";
inline constexpr const char* DEFAULT_AGENT_PORT = "5051";

}  // namespace cli
