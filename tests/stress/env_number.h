// Bounds and seeds of the long-running tests come from the environment, so
// that a run by hand can go longer than CI's or replay another seed.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace dravink::stress {

inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

}  // namespace dravink::stress
