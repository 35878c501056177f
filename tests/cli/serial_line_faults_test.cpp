// The serial port manager on a line that misbehaves: replies cut short, a
// device another program holds, a device that goes away and comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "cli/serial_port_manager.h"
#include "link/frame.h"
#include "pty.h"
#include "support/scripted_port_manager.h"

namespace dravink::cli {
namespace {

using namespace std::chrono_literals;
using testing::Framed;
using ::testing::HasSubstr;

// What the port manager handed to the validator, then checked as the driver does.
struct Seen {
  link::PortManager* ports = nullptr;
  int calls = 0;
  std::string reply;
  int received = -1, expected = -1;

  static bool Check(void* data, uint8_t channel, const uint8_t* reply, int32_t,
                    const uint8_t& received, const uint8_t& expected) {
    auto& self = *static_cast<Seen*>(data);
    ++self.calls;
    self.reply.assign(reinterpret_cast<const char*>(reply), received);
    self.received = received;
    self.expected = expected;
    return link::CheckReply(*self.ports, channel, reply, received, expected);
  }
};

// One request on channels 1 (send) and 2 (receive) of ports, answered by the
// dispenser side of line with reply; returns Transfer's result.
int32_t Exchange(SerialPortManager& ports, testing::Pty& line, const std::string& reply,
                 std::string* request = nullptr) {
  const std::string frame = Framed("01S");
  link::Buffer buffer{};
  const link::TransferRequest pair[2] = {
      ports.MakeRequest(2, 2, nullptr, 0, buffer.data(), 7, 2, 1),
      ports.MakeRequest(1, 1, reinterpret_cast<const uint8_t*>(frame.data()),
                        static_cast<int32_t>(frame.size()), buffer.data(), 0, 0, 0)};
  auto dispenser = std::async(std::launch::async, [&] {
    const std::string got = line.Read(frame.size());
    if (!reply.empty()) line.Write(reply);
    return got;
  });
  const int32_t result = ports.Transfer(pair, 2);
  const std::string got = dispenser.get();
  if (request) *request = got;
  return result;
}

void Open(SerialPortManager& ports, const std::string& path) {
  ports.Map(1, path);
  ports.Map(2, path);
  ports.OpenPort(1, 3, 9600, 64, 3, 0);
  ports.OpenPort(2, 3, 9600, 64, 3, 0);
}

// Long enough for every byte that is on its way; it is waited out in full
// only where the rest of a reply stays away.
constexpr SerialPortManager::Options kPatient{1000ms};

TEST(SerialLine, WhatArrivedGoesToTheValidatorWithItsLength) {
  const std::string good = Framed("01S25");
  const struct {
    const char* what;
    std::string reply;
    int calls;
    uint8_t status;
    int32_t error;
  } cases[] = {
      {"nothing at all", "", 0, link::kStatusNoAnswer, kErrorTimeout},
      {"the STX alone", good.substr(0, 1), 1, link::kStatusError, link::kErrorLength},
      {"all but the check byte", good.substr(0, 6), 1, link::kStatusError, link::kErrorLength},
      {"the whole reply", good, 1, link::kStatusGood, 0},
  };
  for (const auto& c : cases) {
    testing::Pty line;
    SerialPortManager ports(kPatient);
    Open(ports, line.path());
    Seen seen;
    seen.ports = &ports;
    ports.SetReplyCheck(2, {&Seen::Check, &seen});
    EXPECT_EQ(Exchange(ports, line, c.reply), 0) << c.what;
    EXPECT_EQ(seen.calls, c.calls) << c.what;
    if (c.calls > 0) {
      EXPECT_EQ(seen.reply, c.reply) << c.what;
      EXPECT_EQ(seen.received, static_cast<int>(c.reply.size())) << c.what;
      EXPECT_EQ(seen.expected, 7) << c.what;
    }
    EXPECT_EQ(ports.GetStatus(2), c.status) << c.what;
    EXPECT_EQ(ports.GetError(2), c.error) << c.what;
  }
}

}  // namespace
}  // namespace dravink::cli
