#pragma once

#include <cstddef>

namespace testing_support {

// The bytes that live allocations of the whole process take from its allocator (every thread,
// libraries included): what a test compares before and during a transfer to show how much the
// client holds. Under AddressSanitizer its allocator's own count.
std::size_t allocated_bytes();

}  // namespace testing_support
