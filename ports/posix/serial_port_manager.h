// A port manager over real serial devices (or pseudo-terminals), for the
// command-line host. termios rather than libserialport: libserialport refuses
// pseudo-terminals, which the end-to-end tests and field setups with a
// software dispenser rely on, and termios is all a raw 8N1 line needs.
#pragma once

#include <cstdint>
#include <string>

#include "ports/channel_book.h"
#include "ports/errors.h"

namespace dravink::ports {

struct SerialDevice;  // an open device (serial_port_manager.cpp)

class SerialPortManager final : public ChannelBook<std::string, SerialDevice> {
 public:
  SerialPortManager();
  explicit SerialPortManager(Options options);
  ~SerialPortManager();

  // Channel → device path. Several channels may share one device.
  void Map(int32_t channel, std::string path);

  // Opens the channel's device at speed bit/s, 8N1 raw; the other values are
  // the protocol's and carry no meaning here.
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override;
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override;
  std::vector<uint8_t> TakeLate(int32_t channel, std::chrono::milliseconds listen) override;
};

}  // namespace dravink::ports
