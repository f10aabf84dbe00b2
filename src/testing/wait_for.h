#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Polls `ready` every 10 ms until it holds (true) or `bound` has passed (false). `ready` is
// called at least once, and once more after the bound.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds bound);

}  // namespace testing_support
