// Reading a recording back (the lines of --trace-file, --trace and the
// monitor) and playing it to a driver's requests.
#include "sim/replay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using dravink::sim::HexBytes;
using dravink::sim::ParseRecording;
using dravink::sim::RecordedExchange;
using dravink::sim::ReplayPlayer;
using std::chrono::microseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The literal is split after \x02 because a hex escape takes every hex digit that follows, so 0
// and 1 would be read as part of it. The last byte is the XOR of those after 02: 30 ^ 31 ^ 53 =
// 52, the letter R.
const std::string kState =
    "\x02"
    "01SR";
// The check byte follows the same rule over five bytes: 30 ^ 31 ^ 53 ^ 31 ^ 30 = 53, the letter S.
const std::string kFree =
    "\x02"
    "01S10S";

// A missing reply becomes "none", which no hex text can equal, so a failed comparison shows it
// plainly.
std::string Hex(const std::optional<std::string>& bytes) {
  return bytes ? HexBytes(*bytes) : "none";
}

TEST(ParseRecording, TraceFileLinesGiveBytesAndTheLatencyBetweenThem) {
  const auto e = ParseRecording(
      "2026-12-19T06:10:42.112Z /dev/pts/0 open channel 1 at 9600 bit/s\n"
      "2026-12-19T06:10:42.112Z /dev/pts/0 -> 02 30 31 53 52   state query, address 01\n"
      "2026-12-19T06:10:42.262Z /dev/pts/0 <- 02 30 31 53 31 30 53   status 1, nozzle 0\n"
      "2026-12-31T23:59:59.990Z /dev/pts/0 -> 02 30 31 4C 4D   running volume, address 01\n"
      "2027-01-01T00:00:00.005Z /dev/pts/0 <- nothing arrived (no answer)\n"
      "2027-01-01T00:00:00.010Z /dev/pts/0 -> 02 30 31 53 52   state query, address 01\n"
      "2027-01-01T00:00:00.262Z /dev/pts/0 <- 02 30 31 53 31 30 AC   rejected: check byte "
      "received AC, expected 53\r\n"
      "2027-01-01T00:00:00.300Z /dev/pts/0 -> 02 30 31 53 52   state query, address 01\n"
      "2027-01-01T00:00:00.560Z /dev/pts/0 <- (no bytes)   rejected: 0 of 7 bytes\n"
      "2027-01-01T00:00:00.600Z /dev/pts/0 -> 02 30 31 47 46   start, address 01\n");
  // Ten lines give five exchanges, one for each "->" line. The "open channel" line starts none,
  // and an assertion here stops the test before e[4] could be read past the end.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].request, kState);
  EXPECT_EQ(e[0].reply, kFree);
  // No latency is written in these lines, so it is the difference of the two times: 42.262 -
  // 42.112 = 150 ms.
  EXPECT_EQ(e[0].latency, microseconds(150000));
  EXPECT_EQ(e[0].line, 2u);
  EXPECT_EQ(HexBytes(e[1].request), "02 30 31 4C 4D");
  EXPECT_EQ(e[1].reply, std::nullopt);  // across a year's end: the time parses, no reply
  // A rejected reply keeps its bytes as received, wrong check byte AC included, and the line's
  // \r\n ending adds nothing to them.
  EXPECT_EQ(Hex(e[2].reply), "02 30 31 53 31 30 AC");
  EXPECT_EQ(e[2].latency, microseconds(252000));
  // "(no bytes)" reads the same as "nothing arrived": an absent reply, not an empty string.
  EXPECT_EQ(e[3].reply, std::nullopt);
  EXPECT_EQ(HexBytes(e[4].request), "02 30 31 47 46");  // the log ended before its reply
  EXPECT_EQ(e[4].reply, std::nullopt);
}

TEST(ParseRecording, PlainTraceAndSeveralLinesCarryNoTime) {
  const auto e = ParseRecording(
      "-> 02 30 31 53 52   state query, address 01\n"
      "<- 02 30 31 53 31 30 53   status 1, nozzle 0\n"
      "/dev/pts/3: -> 02 30 31 53 52   state query, address 01\n"
      "/dev/pts/3: <- 02 30 31 53 31 30 53   status 1, nozzle 0\n"
      "state:  code 0xC0: free  link 1 (good)\n");
  // The "/dev/pts/3: " prefix is optional, and the "state:" line, having no arrow, neither starts
  // an exchange nor adds to one.
  ASSERT_EQ(e.size(), 2u);
  for (const RecordedExchange& x : e) {
    EXPECT_EQ(x.request, kState);
    EXPECT_EQ(x.reply, kFree);
    // Without times the latency is zero, so a zero here does not mean that an instant reply was
    // measured.
    EXPECT_EQ(x.latency, microseconds(0));
  }
}

TEST(ParseRecording, MonitorLinesTakeItsLatencyAndSkipStrayBytes) {
  const auto e = ParseRecording(
      "2026-12-18T21:45:40.000000Z /dev/ttyUSB0 -> 02 30 31 53 52   state query, address 01 "
      "(gap 10.412 ms)\n"
      "2026-12-18T21:45:40.020000Z /dev/ttyUSB1 <- 02 30 31 53 31 30 53   status 1, nozzle 0 "
      "(0xC0: free) (latency 6.250 ms)\n"
      "2026-12-18T21:45:40.030000Z /dev/ttyUSB1 <- 02 30 31 53 31 30 53   "
      "reply-without-request; reply-without-request: 7 bytes\n"
      "2026-12-18T21:45:40.040000Z /dev/ttyUSB0 -> 41 42   between-frames (gap 1.000 ms); "
      "between-frames: 2 bytes\n"
      "2026-12-18T21:45:41.000000Z /dev/ttyUSB0 -> 02 30 31 53 52   state query, address 01\n"
      "2026-12-18T21:45:41.262500Z /dev/ttyUSB1 <- nothing arrived (no answer)   late: 02 30 "
      "31 53 31 30 53; no-reply: no reply within 262.500 ms; 7 bytes came late, after 400.000 "
      "ms\n");
  // Request and reply come from different devices here, so they are paired by order and not by
  // device name. The between-frames bytes 41 42 start no exchange although their line has a "->".
  ASSERT_EQ(e.size(), 2u);
  // The stray reply-without-request carries the same seven bytes; had it been appended, this reply
  // would be fourteen bytes long.
  EXPECT_EQ(e[0].reply, kFree);
  // The latency the monitor wrote wins over the difference of the times, which would be 20 ms.
  EXPECT_EQ(e[0].latency, microseconds(6250));
  EXPECT_FALSE(e[0].afterTimeout);
  // These bytes come from the "late:" text of a line that itself says nothing arrived, hence the
  // flag below.
  EXPECT_EQ(e[1].reply, kFree);
  EXPECT_TRUE(e[1].afterTimeout);
  // Taken from "after 400.000 ms", not from the line's own time, which is 262.5 ms after the
  // request.
  EXPECT_EQ(e[1].latency, microseconds(400000));
}

std::vector<RecordedExchange> Recording() {
  return ParseRecording(
      "2026-12-19T06:10:42.000Z d -> 02 30 31 53 52   state query\n"
      "2026-12-19T06:10:42.150Z d <- 02 30 31 53 31 30 53   status 1, nozzle 0\n"
      "2026-12-19T06:10:43.000Z d -> 02 30 31 47 46   start\n"
      "2026-12-19T06:10:43.262Z d <- nothing arrived (no answer)\n");
}

TEST(ReplayPlayer, AnswersAsRecordedAtOnceOrAfterTheRecordedLatency) {
  ReplayPlayer fast(Recording(), false);
  const ReplayPlayer::Reply first = fast.Take(kState);
  EXPECT_EQ(first.bytes, kFree);
  EXPECT_EQ(first.after, microseconds(0));
  EXPECT_THAT(fast.Take("\x02"
                        "01GF")
                  .bytes,
              IsEmpty());  // nothing arrived: silence
  EXPECT_TRUE(fast.Exhausted());
  // Finish comes before Differences, since it is what reports the requests that never came; here
  // none are left over.
  fast.Finish();
  EXPECT_THAT(fast.Differences(), IsEmpty());

  // A new player is needed because each Take moves on to the next exchange and the first player is
  // used up.
  ReplayPlayer timed(Recording(), true);
  EXPECT_EQ(timed.Take(kState).after, microseconds(150000));
}

TEST(ReplayPlayer, ReportsEveryRequestThatDiffersAndStillAnswersAsRecorded) {
  ReplayPlayer player(Recording(), false);
  EXPECT_EQ(player
                .Take("\x02"
                      "02SQ")
                .bytes,
            kFree);  // another address
  // The mismatch before this still used up the first exchange, so this request meets the second
  // one, matches it and leaves no entry in the differences.
  player.Take(
      "\x02"
      "01GF");
  EXPECT_THAT(player.Take(kState).bytes, IsEmpty());  // beyond the recording
  player.Finish();
  // Requests are numbered from 1 as received. The third has no line number because no recorded
  // exchange stands behind it.
  EXPECT_THAT(player.Differences(),
              ElementsAre("request 1 (line 1): recorded 02 30 31 53 52, received 02 30 32 53 51",
                          "request 3: beyond the recording: received 02 30 31 53 52"));
}

TEST(ReplayPlayer, RequestsThatNeverCameDiffer) {
  ReplayPlayer player(Recording(), false);
  player.Take(kState);
  player.Finish();
  EXPECT_THAT(
      player.Differences(),
      ElementsAre("1 recorded request never came, from request 2 (line 3): 02 30 31 47 46"));
}

TEST(ReplayPlayer, AReplyAfterTheTimeOutComesOnlyWithTheTiming) {
  const auto late = ParseRecording(
      "2026-12-18T21:45:41.000000Z t -> 02 30 31 53 52   state query\n"
      "2026-12-18T21:45:41.262500Z r <- nothing arrived (no answer)   late: 02 30 31 53 31 30 "
      "53; no-reply: no reply within 262.500 ms; 7 bytes came late, after 400.000 ms\n");
  // Without timing the late bytes are withheld, not sent at once, so the driver meets the same
  // silence as in the recording.
  EXPECT_THAT(ReplayPlayer(late, false).Take(kState).bytes, IsEmpty());
  ReplayPlayer timed(late, true);
  const ReplayPlayer::Reply reply = timed.Take(kState);
  EXPECT_EQ(reply.bytes, kFree);
  EXPECT_EQ(reply.after, microseconds(400000));
}

// A reply the host set aside as another address's (its trace, or the
// monitor's): the line carried it first, so the replay sends it first, then
// what came for the request itself.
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
  // The set-aside reply came at 100 ms, before the line that reports no answer, so it does not
  // count as late.
  EXPECT_FALSE(e[0].afterTimeout);
  // Measured to the first reply line; the "nothing arrived" line at 262 ms does not move it.
  EXPECT_EQ(e[0].latency, microseconds(100000));
  // Both replies are joined into one run of 7 + 7 = 14 bytes with a single latency, that of the
  // first: 50 ms, not 60.
  EXPECT_EQ(Hex(e[1].reply), "02 30 31 53 31 30 53 02 30 33 53 32 32 50");
  EXPECT_EQ(e[1].latency, microseconds(50000));
  EXPECT_EQ(Hex(e[2].reply), "02 30 31 53 31 30 53");
  // The monitor's written latency is used for a set-aside reply too; the times alone would give
  // 100 ms.
  EXPECT_EQ(e[2].latency, microseconds(94792));
  // The end of the log closes the waiting exchange and keeps the bytes already set aside.
  EXPECT_EQ(Hex(e[3].reply), "02 30 31 53 31 30 53");
}

}  // namespace
