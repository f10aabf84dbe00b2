/*
 * Hands out one shared Sleeper, created on the first call; C++ initialises a local static once
 * even when threads race.
 */
#include "transport/sleeper.h"

#include <thread>

namespace transport {

namespace {

class SystemSleeper : public Sleeper {
 public:
  void sleep_for(std::chrono::seconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<Sleeper> system_sleeper() {
  static const std::shared_ptr<Sleeper> sleeper = std::make_shared<SystemSleeper>();
  return sleeper;
}

}  // namespace transport
