/*
 * Tries the condition before looking at the steady clock, so even a zero bound gives one try and
 * wall-clock changes have no effect.
 */
#include "testing/wait_for.h"

#include <thread>

namespace testing_support {

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testing_support
