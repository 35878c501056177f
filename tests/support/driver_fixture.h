// A driver on a scripted port manager, with pauses recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "driver/operation_table.h"
#include "driver/vm30.h"
#include "support/recording_pause.h"
#include "support/scripted_port_manager.h"

namespace dravink::testing {

class DriverTest : public ::testing::Test {
 protected:
  // A fresh driver with these factory flags (0x80: split nozzles).
  void Flags(uint32_t flags) { driver_ = std::make_unique<TVM30>(flags, &ports, pause); }
  TVM30& driver() { return *driver_; }
  const OperationTable& ops() { return *driver_->Operations; }
  uint8_t Link(int32_t line) { return driver_->LinkStatus[line].load(); }

  ScriptedPortManager ports;
  RecordingPause pause;

 private:
  std::unique_ptr<TVM30> driver_ = std::make_unique<TVM30>(0, &ports, pause);
};

}  // namespace dravink::testing
