/*
 * Computes a capped exponential back-off by bounding the attempt before shifting.
 */
#include "zorva/retry_wait.h"

#include <algorithm>

namespace zorva {

std::chrono::seconds retry_wait(int attempt) {
  constexpr long long LONGEST_WAIT = 1073741823;
  if (attempt >= 30) return std::chrono::seconds(LONGEST_WAIT);
  // Shifting by a negative count is undefined; -3 becomes 0 and waits 1 second.
  if (attempt < 0) attempt = 0;
  return std::chrono::seconds(std::min(LONGEST_WAIT, 1LL << attempt));
}

}  // namespace zorva
