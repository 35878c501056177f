/*
 * Pins down the link framing in both directions: what BuildFrame writes around a payload and how
 * CheckReply judges what comes back. A frame is the byte 0x02, the payload, then the XOR of the
 * payload bytes alone. CheckReply runs over a table of replies, and its verdict is read twice:
 * from the return value, and from the status and error it stores through the scripted port
 * manager.
 */
#include "link/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted_port_manager.h"

namespace dravink::link {
namespace {

using testing::Call;
using testing::Framed;
using testing::Op;
using testing::ScriptedPortManager;

std::string Frame(std::string_view payload) {
  Buffer frame;
  // With 0xEE as filler, a byte that BuildFrame leaves unwritten cannot pass for a correct zero.
  frame.fill(0xEE);
  const uint8_t n = BuildFrame(reinterpret_cast<const uint8_t*>(payload.data()),
                               static_cast<uint8_t>(payload.size()), frame);
  return std::string(reinterpret_cast<const char*>(frame.data()), n);
}

TEST(BuildFrame, FramesPayloadsByteForByte) {
  // For "01S" the check byte is 0x30 ^ 0x31 ^ 0x53 = 0x52; with no payload bytes the XOR stays 0.
  struct Case {
    const char* what;
    std::string payload;
    std::string frame;
  } cases[] = {
      {"state query", "01S", "\x02\x30\x31\x53\x52"},
      {"totalizer", "01C3", "\x02\x30\x31\x43\x33\x71"},
      {"empty payload", "", std::string("\x02\x00", 2)},
      {"check byte 0x02 is not escaped", "\x30\x32", "\x02\x30\x32\x02"},
      {"payload 0x02 is not escaped", "0\x02", "\x02\x30\x02\x32"},
  };
  for (const auto& c : cases) EXPECT_EQ(Frame(c.payload), c.frame) << c.what;
}

TEST(BuildFrame, TakesTheLongestPayload) {
  const std::string payload(kMaxPayload, 'A');  // odd count of 'A': check byte 'A'
  const std::string frame = Frame(payload);
  ASSERT_EQ(frame.size(), kBufferSize);
  EXPECT_EQ(frame.substr(1, kMaxPayload), payload);
  EXPECT_EQ(frame.back(), 'A');
}

struct ReplyCase {
  const char* what;
  std::string reply;
  uint8_t received;  // as the port manager reports it
  uint8_t expected;
  bool accepted;
  uint8_t status;
  int32_t error;
};

TEST(CheckReply, FirstFailingTestDecidesAndStatusComesFirst) {
  const std::string good = Framed("01S10");  // 7 bytes
  std::string badCheck = good;
  badCheck.back() ^= 0x01;
  std::string noStx = good;
  // The first byte is outside the XOR, so the check byte stays right and this reply can fail only
  // for its start.
  noStx[0] = 0x03;
  std::string noStxBadCheck = noStx;
  noStxBadCheck.back() ^= 0x01;
  // The rows fix the order of the tests: length (246), then STX (223), then check byte (222). Six
  // bytes of 0x05 also lack the STX, yet give 246.
  const ReplyCase cases[] = {
      {"accepted", good, 7, 7, true, 1, 0},
      {"one byte short, whatever its bytes", "\x05\x05\x05\x05\x05\x05", 6, 7, false, 3, 246},
      {"one byte long", good + "x", 8, 7, false, 3, 246},
      {"lengths compared as 8 bits", good, 7, 8, false, 3, 246},
      {"no STX", noStx, 7, 7, false, 3, 223},
      {"no STX decides over a bad check byte", noStxBadCheck, 7, 7, false, 3, 223},
      {"bad check byte", badCheck, 7, 7, false, 3, 222},
      {"STX and check byte stay out of the XOR", std::string("\x02\x41\x41\x00", 4), 4, 4, true, 1,
       0},
      {"two bytes: nothing to XOR", std::string("\x02\x00", 2), 2, 2, true, 1, 0},
      {"one byte: the STX is its own check byte", "\x02", 1, 1, false, 3, 222},
      {"empty reply has no STX", "", 0, 0, false, 3, 223},
  };
  for (const auto& c : cases) {
    ScriptedPortManager ports;
    std::vector<uint8_t> bytes(c.reply.begin(), c.reply.end());
    // For the empty reply this puts 0x02 at index 0, so 223 comes out only if the received length
    // is consulted too.
    bytes.resize(16, 0x02);  // beyond the reply: must not be read as part of it
    EXPECT_EQ(CheckReply(ports, 9, bytes.data(), c.received, c.expected), c.accepted) << c.what;
    const auto calls = ports.Calls();
    ASSERT_EQ(calls.size(), 2u) << c.what;
    EXPECT_EQ(calls[0].op, Op::SetStatus) << c.what;
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{9, c.status})) << c.what;
    EXPECT_EQ(calls[1].op, Op::SetError) << c.what;
    EXPECT_EQ(calls[1].args, (std::vector<int64_t>{9, c.error})) << c.what;
  }
}

}  // namespace
}  // namespace dravink::link
