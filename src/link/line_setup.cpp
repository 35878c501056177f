#include "link/line_setup.h"

namespace dravink::link {

namespace {
void Open(PortManager& ports, int32_t channel) {
  ports.OpenPort(channel, kOpenMode, kSpeed, kOpenBuffer, kOpenFormat, kOpenFlags);
}
}  // namespace

void ReopenPair(PortManager& ports, int32_t channel) {
  // Channel arithmetic wraps like the host's 32-bit integers instead of overflowing.
  Open(ports, static_cast<int32_t>(static_cast<uint32_t>(channel) - 1u));
  Open(ports, channel);
}

void InitLine(PortManager& ports, ReopenHandler reopen, int32_t line) {
  const auto rx = static_cast<int32_t>(static_cast<uint32_t>(line) + 1u);
  ports.SetReopenHandler(line, reopen);
  ports.SetReopenHandler(rx, reopen);
  ReopenPair(ports, rx);
}

}  // namespace dravink::link
