// One poll of one dispenser, as watch prints it and its table shows it.
#pragma once

#include <cstdint>
#include <string>

#include "driver/vm30.h"

namespace dravink::cli {

// Its state and, while it fuels, the running counters.
struct Sample {
  int32_t line = 0;
  int32_t addr = 0;
  uint8_t stateLink = 0;  // the link status after the state query
  TrkState state{};       // valid at stateLink 1
  bool fuelling = false;  // then the counters were read
  double volume = 0;
  double money = 0;
  uint8_t link = 0;  // after the last exchange: the counters are valid at 1
  // The poll failed: what the record says (UTF-8), and its cause alone, in
  // English. Empty while the device answers. When the device is lost, error
  // is "device lost: REASON", no link status is claimed, and message holds
  // the driver's own text when the driver raised one.
  std::string error{};
  std::string cause{};
  bool lost = false;
  std::string message{};
  std::string time{};  // when it was taken, UTC to the millisecond
};

}  // namespace dravink::cli
