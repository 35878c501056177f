// A driver on a scripted port manager, with pauses recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "driver/operation_table.h"
#include "driver/vm30.h"
#include "support/recording_pause.h"
#include "support/scripted_port_manager.h"
#include "table/vm30_table.h"

namespace dravink::testing {

class DriverTest : public ::testing::Test {
 protected:
  // A fresh driver with these factory flags (0x80: split nozzles).
  void Flags(uint32_t flags) {
    driver_ = std::make_unique<TVM30>(flags, &ports, pause, kVM30Operations);
  }
  TVM30& driver() { return *driver_; }
  const OperationTable& ops() { return *driver_->Operations; }
  uint8_t Link(int32_t line) { return driver_->LinkStatus[line].load(); }
  // A state reply with status character and nozzle digit.
  void Status(char c, char n) { ports.Answer(std::string("01S") + c + n); }

  // The message of the ESerialIO that op raised; empty when it raised none.
  static std::string_view Raised(const std::function<void()>& op) {
    try {
      op();
    } catch (const ESerialIO& e) {
      return e.Message();
    }
    return {};
  }

  // True when the line's lock is free for another thread.
  bool LockFree(int32_t line) {
    return std::async(std::launch::async,
                      [&] {
                        if (!driver_->LineLock[line].try_lock()) return false;
                        driver_->LineLock[line].unlock();
                        return true;
                      })
        .get();
  }

  // Runs op on another thread while this one holds the line's lock: true
  // when op waited for the release.
  bool WaitsForLock(int32_t line, std::function<void()> op) {
    driver_->LineLock[line].lock();
    auto other = std::async(std::launch::async, op);
    const bool waited =
        other.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
    driver_->LineLock[line].unlock();
    other.get();
    return waited;
  }

  ScriptedPortManager ports;
  RecordingPause pause;

 private:
  std::unique_ptr<TVM30> driver_ = std::make_unique<TVM30>(0, &ports, pause, kVM30Operations);
};

}  // namespace dravink::testing
