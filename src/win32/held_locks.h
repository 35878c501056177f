// The line locks the calling thread holds, innermost last. A structured
// exception that starts inside the module skips the guards that would
// release them; the boundary of the entry releases them here instead.
#pragma once

#include <cstddef>

namespace dravink::platform {

// How many lock() calls of this thread are not yet matched by unlock().
std::size_t HeldLockDepth() noexcept;

// Releases the innermost locks of this thread until depth remain.
void ReleaseHeldLocks(std::size_t depth) noexcept;

}  // namespace dravink::platform
