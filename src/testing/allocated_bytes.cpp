#include "testing/allocated_bytes.h"

#if defined(__SANITIZE_ADDRESS__)
// Part of the sanitizers' public allocator interface, which GCC ships no header for.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace testing_support {

std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Small blocks in use in every arena, and the blocks mapped on their own.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace testing_support
