#pragma once

// Waits that a request makes between attempts go through this interface, so that tests can
// observe the waits instead of sleeping.

#include <chrono>
#include <memory>

namespace transport {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::seconds duration) = 0;
};

// Blocks the calling thread for real.
std::shared_ptr<Sleeper> system_sleeper();

}  // namespace transport
