// A recording with replies of another address that the host set aside (its
// trace, or the monitor's): the line carried them first, so the replay sends
// them first, then what came for the request itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/replay.h"

namespace {

using dravink::sim::HexBytes;
using dravink::sim::ParseRecording;
using std::chrono::microseconds;

std::string Hex(const std::optional<std::string>& bytes) {
  return bytes ? HexBytes(*bytes) : "none";
}

TEST(ParseRecording, AReplySetAsideComesFirstInWhatTheLineCarried) {
  const auto e = ParseRecording(
      // The host's trace file: set aside, then nothing.
      "2027-01-01T00:00:00.000Z /dev/pts/0 -> 02 30 33 53 50   state query, address 03\n"
      "2027-01-01T00:00:00.100Z /dev/pts/0 <- 02 30 31 53 31 30 53   a reply of address 01 "
      "while 03 was asked\n"
      "2027-01-01T00:00:00.262Z /dev/pts/0 <- nothing arrived (no answer)\n"
      // Set aside, then its own.
      "2027-01-01T00:00:01.000Z /dev/pts/0 -> 02 30 33 53 50   state query, address 03\n"
      "2027-01-01T00:00:01.050Z /dev/pts/0 <- 02 30 31 53 31 30 53   a reply of address 01 "
      "while 03 was asked\n"
      "2027-01-01T00:00:01.060Z /dev/pts/0 <- 02 30 33 53 32 32 50   status 2, nozzle 2\n"
      // The monitor's lines, with its latency.
      "2027-01-01T00:00:02.000000Z /dev/rx -> 02 30 33 53 50   state query, address 03\n"
      "2027-01-01T00:00:02.100000Z /dev/rx <- 02 30 31 53 31 30 53   a reply of address 01 "
      "while 03 was asked (latency 94.792 ms); other-address\n"
      "2027-01-01T00:00:02.262500Z /dev/rx <- nothing arrived (no answer); no-reply: no reply "
      "within 262.500 ms\n"
      // The log ends while it waits.
      "2027-01-01T00:00:03.000Z /dev/pts/0 -> 02 30 33 53 50   state query, address 03\n"
      "2027-01-01T00:00:03.100Z /dev/pts/0 <- 02 30 31 53 31 30 53   a reply of address 01 "
      "while 03 was asked\n");
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(Hex(e[0].reply), "02 30 31 53 31 30 53");
  EXPECT_FALSE(e[0].afterTimeout);
  EXPECT_EQ(e[0].latency, microseconds(100000));
  EXPECT_EQ(Hex(e[1].reply), "02 30 31 53 31 30 53 02 30 33 53 32 32 50");
  EXPECT_EQ(e[1].latency, microseconds(50000));
  EXPECT_EQ(Hex(e[2].reply), "02 30 31 53 31 30 53");
  EXPECT_EQ(e[2].latency, microseconds(94792));
  EXPECT_EQ(Hex(e[3].reply), "02 30 31 53 31 30 53");
}

}  // namespace
