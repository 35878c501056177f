// A driver on a scripted port manager, with pauses recorded.
#pragma once

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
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
  // when op blocked on that lock, false when it returned while the lock was
  // held. Both are events, so a slow machine cannot turn one into the other;
  // whileBlocked runs once op is seen blocked, before the release.
  bool WaitsForLock(int32_t line, const std::function<void()>& op,
                    const std::function<void()>& whileBlocked = {}) {
    platform::LineLock& lock = driver_->LineLock[line];
    lock.lock();
    std::promise<pid_t> started;
    auto thread = started.get_future();
    auto other = std::async(std::launch::async, [&] {
      started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
      op();
    });
    const pid_t tid = thread.get();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // no hang
    bool blocked = false;
    while (other.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      if (SleepsOn(tid, &lock, sizeof lock)) {
        blocked = true;
        break;
      }
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "op neither returned nor blocked on the lock (is "
                      << "/proc/self/task/*/syscall readable?)";
        break;
      }
    }
    if (blocked && whileBlocked) whileBlocked();
    lock.unlock();
    other.get();
    return blocked;
  }

  ScriptedPortManager ports;
  RecordingPause pause;

 private:
  // True when thread tid of this process sleeps in a futex wait on a word
  // inside [object, object + size): the kernel's view (Linux), where the
  // lock's waiters queue.
  static bool SleepsOn(pid_t tid, const void* object, std::size_t size) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string word;  // the first argument, in hex; the file reads "running" otherwise
    if (!(file >> number >> word) || number != SYS_futex) return false;
    const auto address = std::stoull(word, nullptr, 16);
    const auto begin = reinterpret_cast<std::uintptr_t>(object);
    return address >= begin && address < begin + size;
  }

  std::unique_ptr<TVM30> driver_ = std::make_unique<TVM30>(0, &ports, pause, kVM30Operations);
};

}  // namespace dravink::testing
