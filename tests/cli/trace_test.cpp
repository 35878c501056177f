// What --trace and --trace-file show of each exchange: the bytes that came,
// why a reply was rejected, and for the log the time and the device.
#include "cli/output/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "driver/operation_table.h"
#include "support/recording_pause.h"
#include "support/scripted_port_manager.h"
#include "table/vm30_table.h"

namespace dravink::cli {
namespace {

using ::testing::ElementsAre;
using testing::Framed;
using testing::Reply;

// Keeps what was written, and how much of it each flush had.
class FlushWatch : public std::streambuf {
 public:
  std::string written;
  std::vector<std::size_t> flushes;

 protected:
  // The buffer sets up no put area, so characters written to the stream arrive here and written is
  // up to date at each flush.
  int overflow(int c) override {
    if (c != EOF) written += static_cast<char>(c);
    return c;
  }
  // Notes the length reached at this flush; 0 reports success, where -1 would put the stream into
  // a failed state.
  int sync() override {
    flushes.push_back(written.size());
    return 0;
  }
};

// A newline at the end adds no empty last line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The driver talks to the tracer, which passes its calls on to the scripted ports and writes to
// both screen and log. Members are initialised in the order declared, so those the tracer and the
// driver refer to must stay ahead of them.
class Traced : public ::testing::Test {
 protected:
  Traced()
      : tracer(ports, TraceTo{&screen, &log, [](int32_t c) { return "dev" + std::to_string(c); }}),
        driver(0, &tracer, pause, kVM30Operations) {
    // Opens channels 1 and 2 through the tracer, so screen and log each hold two lines before a
    // test body starts.
    driver.Operations->InitLine(driver, 1);
  }
  // The lines one state poll adds to the screen, its reply scripted.
  std::vector<std::string> Poll(Reply reply) {
    // Only the screen is cleared; the log keeps growing over the polls. If GetState throws, the
    // lines of the failed poll are still on the screen for the test to read.
    screen.str("");
    ports.Script(std::move(reply));
    TrkState state;
    driver.Operations->GetState(driver, state, 1, 1, 0);
    return Lines(screen.str());
  }

  // Must stay the first member: the constructor already logs the opens, and their times are
  // compared with this one.
  const std::string before = Timestamp();  // ahead of the opens
  testing::ScriptedPortManager ports;
  std::ostringstream screen;
  FlushWatch logBuffer;
  std::ostream log{&logBuffer};
  TracingPortManager tracer;
  testing::RecordingPause pause;
  TVM30 driver;
};

TEST_F(Traced, EveryReplyShowsTheBytesThatCameAndWhyItWasRejected) {
  // The check byte is the XOR of the bytes between STX and itself: 30 ^ 31 ^ 53 ^ 32 ^ 35 = 55.
  const std::string good = Framed("01S25");  // its check byte is 55
  std::string badCheck = good;
  badCheck.back() = 0x54;
  std::string noStx = good;
  // STX is not part of the check, so 55 still fits and the first byte is the only thing wrong.
  noStx.front() = 0x03;
  const std::string sent = "-> 02 30 31 53 52   state query, address 01";
  const struct {
    const char* what;
    Reply reply;
    std::string shown;
  } cases[] = {
      {"good", Reply{good}, "<- 02 30 31 53 32 35 55   status 2, nozzle 5"},
      {"short", Reply{good.substr(0, 6)}, "<- 02 30 31 53 32 35   rejected: 6 of 7 bytes"},
      {"STX alone", Reply{good.substr(0, 1)}, "<- 02   rejected: 1 of 7 bytes"},
      {"bad check byte", Reply{badCheck},
       "<- 02 30 31 53 32 35 54   rejected: check byte received 54, expected 55"},
      {"no STX", Reply{noStx}, "<- 03 30 31 53 32 35 55   rejected: first byte 03, not STX 02"},
      {"nothing", Reply{"", link::kStatusNoAnswer}, "<- nothing arrived (no answer)"},
  };
  // A rejected reply does not make the poll throw; it leaves exactly two lines, the request and
  // the reply with its reason.
  for (const auto& c : cases) EXPECT_THAT(Poll(c.reply), ElementsAre(sent, c.shown)) << c.what;
}

// Amounts as a person reads them: below 1 with its leading 0.
TEST(Trace, AmountsReadAsWritten) {
  // The digits at the end count hundredths: 00000050 reads as 0.50 and 00012345 as 123.45.
  EXPECT_EQ(DescribeReply('L', Framed("01L5300000050")), "volume 0.50");
  EXPECT_EQ(DescribeReply('R', Framed("01R5300012345")), "money 123.45");
  // The space before each amount is part of the match, so neither ".05" nor "10.05" would pass for
  // 0.05.
  EXPECT_THAT(DescribeRequest(Framed("01V2;000005;0099")),
              ::testing::AllOf(::testing::HasSubstr(" 0.05"), ::testing::HasSubstr(" 0.99")));
}

TEST_F(Traced, AFailedTransferSaysSo) {
  // The 7 is the error number that the trace shows in brackets.
  Reply failed{"", 0, 7};
  failed.validate = false;
  EXPECT_THROW(Poll(failed), ESerialIO);
  // Read from the screen itself, since Poll threw before it could return its lines.
  EXPECT_THAT(Lines(screen.str()), ElementsAre("-> 02 30 31 53 52   state query, address 01",
                                               "<- nothing: the transfer failed (7)"));
}

TEST_F(Traced, TheLogHasTheScreensLinesTimedWithTheirDeviceFlushedEach) {
  // Has to be read before the first Poll, which clears the screen.
  std::vector<std::string> shown = Lines(screen.str());  // the opens
  const std::size_t opens = shown.size();
  for (const auto& line : Poll(Reply{Framed("01S10")})) shown.push_back(line);
  for (const auto& line : Poll(Reply{Framed("01S10").substr(0, 3)})) shown.push_back(line);
  const std::string after = Timestamp();
  // find gives the index of a newline and ++end turns it into the length up to and including it,
  // which must be among the flushed lengths: a newline at index 40 needs a flush at 41. The next
  // search starts from there.
  for (std::size_t end = 0; (end = logBuffer.written.find('\n', end)) != std::string::npos;)
    EXPECT_THAT(logBuffer.flushes, ::testing::Contains(++end)) << "a line left unflushed";

  const std::vector<std::string> logged = Lines(logBuffer.written);
  // An assertion that stops the test, because the loop below uses one index for both lists.
  ASSERT_EQ(logged.size(), shown.size());
  EXPECT_EQ(opens, 2u);
  // Three groups: the UTC time to the millisecond, the device name, and the line as the screen
  // shows it.
  const std::regex timed(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (\S+) (.*))");
  for (std::size_t i = 0; i < logged.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(logged[i], m, timed)) << logged[i];
    EXPECT_LE(before, m[1].str()) << logged[i];  // fixed width: ordered as text
    EXPECT_LE(m[1].str(), after) << logged[i];
    EXPECT_EQ(m[3].str(), shown[i]);
    // Sent on channel 1, received on 2; an open names its own channel.
    const std::string& line = shown[i];
    // "open channel " is 13 characters long, so the character at index 13 is the channel's digit.
    const std::string channel = line.rfind("->", 0) == 0   ? "1"
                                : line.rfind("<-", 0) == 0 ? "2"
                                                           : line.substr(13, 1);
    EXPECT_EQ(m[2].str(), "dev" + channel) << logged[i];
  }
  EXPECT_THAT(shown[0], ::testing::StartsWith("open channel 1 "));
  EXPECT_THAT(shown[1], ::testing::StartsWith("open channel 2 "));
}

// The tracer lets the port manager's exception through to the caller, and the screen shows the
// attempt and then the same line again with the reason.
TEST(Trace, AnOpenThatFailsIsLoggedWithItsReason) {
  testing::ScriptedPortManager ports;
  ports.RaiseAt(testing::Op::OpenPort);
  std::ostringstream screen;
  TracingPortManager tracer(ports, screen);
  EXPECT_THROW(tracer.OpenPort(1, 3, 9600, 64, 3, 0), testing::HostError);
  EXPECT_THAT(Lines(screen.str()), ElementsAre("open channel 1 at 9600 bit/s",
                                               "open channel 1 at 9600 bit/s failed: host error"));
}

}  // namespace
}  // namespace dravink::cli
