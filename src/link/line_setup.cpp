#include "link/line_setup.h"

namespace dravink::link {

namespace {
void Open(PortManager& ports, int32_t channel) {
  ports.OpenPort(channel, kOpenMode, kSpeed, kOpenBuffer, kOpenFormat, kOpenFlags);
}

void ReopenPairFor(void* data, int32_t channel) {
  ReopenPair(*static_cast<TVM30*>(data), channel);
}
}  // namespace

ReopenHandler ReopenPairOf(TVM30& driver) {
  return {&ReopenPairFor, &driver};
}

void ReopenPair(TVM30& driver, int32_t channel) {
  // Channel arithmetic wraps like the host's 32-bit integers instead of overflowing.
  Open(*driver.PortManager, static_cast<int32_t>(static_cast<uint32_t>(channel) - 1u));
  Open(*driver.PortManager, channel);
}

void InitLine(TVM30& driver, int32_t line) {
  PortManager& ports = *driver.PortManager;
  const auto rx = static_cast<int32_t>(static_cast<uint32_t>(line) + 1u);
  ports.SetReopenHandler(line, ReopenPairOf(driver));
  ports.SetReopenHandler(rx, ReopenPairOf(driver));
  ReopenPair(driver, rx);
}

}  // namespace dravink::link
