#pragma once

// How long the resource waits before it tries a failed request again.

#include <chrono>

namespace zorva {

// The wait after the failed attempt number `attempt` (from 1): 2^attempt seconds, at most
// 1073741823.
std::chrono::seconds retry_wait(int attempt);

}  // namespace zorva
