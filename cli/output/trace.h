// --trace and --trace-file: every frame sent and received, in hex with its
// decoded meaning, by a port manager that wraps the real one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output/wrapped_port_manager.h"
#include "link/port_manager.h"
#include "platform/line_lock.h"

namespace dravink::ports {
class ReplyWaits;
}  // namespace dravink::ports

namespace dravink::cli {

// "02 30 31 53 52"
std::string Hex(std::string_view bytes);
// What a request frame asks, e.g. "state query, address 01".
std::string DescribeRequest(std::string_view frame);
// What a reply to request letter says, e.g. "status 2, nozzle 5".
std::string DescribeReply(char letter, std::string_view reply);
// Why a reply of received bytes, expected long, fails its check, as CheckReply
// decides it, e.g. "check byte 53, expected 52"; empty when it passes.
std::string DescribeFault(std::string_view reply, std::size_t expected);
// The wall-clock time in UTC, to the millisecond: "2026-12-18T21:45:40.123Z".
std::string Timestamp();
// A time in UTC, to the microsecond: "2026-12-18T21:45:40.123456Z".
std::string TimestampMicros(std::chrono::system_clock::time_point at);

// The line a trace file's run begins with: "TIME run of dravink VERSION:
// COMMAND LINE; devices: …".
std::string RunHead(const std::string& commandLine, const std::string& devices);

// Where the frames go.
struct TraceTo {
  std::ostream* screen = nullptr;  // as they come
  std::ostream* log = nullptr;     // each line timed, with its device, and flushed
  std::function<std::string(int32_t channel)> device;  // the name of a channel's device
  bool deviceOnScreen = false;  // several lines at once: say whose each frame is
  // The serial port manager beneath, when others wrap it: its set-aside
  // replies are traced too. Else the wrapped one, if it is serial.
  ports::ReplyWaits* waits = nullptr;
};

class TracingPortManager final : public WrappedPortManager {
 public:
  TracingPortManager(link::PortManager& inner, std::ostream& out)
      : TracingPortManager(inner, TraceTo{&out, nullptr, {}}) {}
  // Over a serial port manager the replies it sets aside are traced too.
  TracingPortManager(link::PortManager& inner, TraceTo to);
  ~TracingPortManager();

  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override;
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override;
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override;
  link::TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t a, int32_t b) override;

 private:
  static bool Validate(void* self, uint8_t channel, const uint8_t* reply, int32_t ignored,
                       const uint8_t& received, const uint8_t& expected);
  void Emit(int32_t channel, const std::string& line);  // under lock_
  // A reply the port manager set aside, during the running transfer.
  void SetAside(int32_t channel, const std::vector<uint8_t>& reply);

  // The running transfer: each thread has one at a time (lines run on
  // threads of their own), and its validator is called on the same thread.
  struct Running {
    std::string request;  // the frame
    int32_t sendChannel = 0, receiveChannel = 0;
    bool replied = false;
  };
  static thread_local Running running_;

  ports::ReplyWaits* waits_;  // inner_'s, over serial devices; else null
  TraceTo to_;
  platform::Mutex lock_;  // std::mutex is not in every MinGW
  std::map<int32_t, link::ReplyValidator> validators_;
};

}  // namespace dravink::cli
