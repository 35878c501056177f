// The recording read one line at a time: each exchange handed over by the
// line that ends it, a reply of another address kept apart from the
// exchange's own, and the replay sending what the line carried.
#include <gtest/gtest.h>

#include "sim/replay.h"

namespace {

using dravink::sim::HexBytes;
using dravink::sim::ParseRecording;
using dravink::sim::RecordedExchange;
using dravink::sim::RecordingReader;

const char* const kLines[] = {
    "2026-12-19T06:24:16.106Z /dev/ttyUSB0 -> 02 30 33 53 50   state query, address 03",
    ("2026-12-19T06:24:16.109Z /dev/ttyUSB0 <- 02 30 31 53 31 30 53   a reply of address 01 "
     "while 03 was asked"),
    "2026-12-19T06:24:16.369Z /dev/ttyUSB0 <- nothing arrived (no answer)",
    "2026-12-19T06:24:16.400Z /dev/ttyUSB0 -> 02 30 33 53 50   state query, address 03",
    "2026-12-19T06:24:16.500Z /dev/ttyUSB0 -> 02 30 33 53 50   state query, address 03",
    "2026-12-19T06:24:16.504Z /dev/ttyUSB0 <- 02 30 33 53 31 30 51   status 1, nozzle 0",
};

TEST(RecordingReader, EachExchangeComesWithTheLineThatEndsIt) {
  RecordingReader reader;
  std::vector<int> ended;  // the line numbers (from 1) that gave an exchange
  std::vector<RecordedExchange> got;
  for (int i = 0; i < 6; ++i)
    if (auto e = reader.Line(kLines[i])) {
      ended.push_back(i + 1);
      got.push_back(*e);
    }
  EXPECT_FALSE(reader.Finish());
  // The no answer after the set-aside reply; the next request after the one
  // that had no reply line; the reply.
  EXPECT_EQ(ended, (std::vector<int>{3, 5, 6}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].reply);
  ASSERT_TRUE(got[0].otherAddress);
  EXPECT_EQ(HexBytes(*got[0].otherAddress), "02 30 31 53 31 30 53");
  EXPECT_EQ(got[0].device, "/dev/ttyUSB0");
  EXPECT_EQ(got[0].requestWords, "state query, address 03");
  EXPECT_EQ(got[0].replyWords,
            "a reply of address 01 while 03 was asked; nothing arrived (no answer)");
  EXPECT_FALSE(got[1].reply);
  EXPECT_FALSE(got[1].otherAddress);
  EXPECT_EQ(HexBytes(got[2].reply.value_or("")), "02 30 33 53 31 30 51");
  EXPECT_EQ(got[2].latency.count(), 4000);
  EXPECT_EQ(got[2].at->count() - got[0].at->count(), 394000);
}

TEST(RecordingReader, TheReplaySendsWhatTheLineCarriedTheSetAsideReplyFirst) {
  std::string text;
  for (const char* line : kLines) text += std::string(line) + "\n";
  const auto exchanges = ParseRecording(text);
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(HexBytes(exchanges[0].reply.value_or("")), "02 30 31 53 31 30 53");
  EXPECT_EQ(exchanges[0].latency.count(), 3000);
  EXPECT_EQ(exchanges[0].line, 1u);
  EXPECT_EQ(exchanges[2].line, 5u);
}

}  // namespace
