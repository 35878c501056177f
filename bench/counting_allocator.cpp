// Replaces the global operator new so that the benchmarks can tell how many
// heap allocations a call makes.
#include <atomic>
#include <cstdlib>
#include <new>

#include "support.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// GCC 12 flags free() in a replaced operator delete as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

long dravink::bench::Allocations() {
  return allocations.load(std::memory_order_relaxed);
}
