#include "sim/sim_port_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "driver/vm30.h"
#include "link/exchange.h"
#include "link/line_setup.h"
#include "sim_helpers.h"
#include "support/recording_pause.h"
#include "table/vm30_table.h"

namespace dravink::sim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Framed;

// The driver's own Exchange and CheckReply on the simulated port manager.
class SimPortManagerTest : public ::testing::Test {
 protected:
  // The payload goes in without start and check bytes, while replyLength counts the whole reply
  // frame: 7 for 01S10. The 0xEE fill shows where the reply stopped writing.
  int32_t Send(int32_t line, std::string_view payload, uint8_t replyLength) {
    buffer.fill(0xEE);
    std::copy(payload.begin(), payload.end(), buffer.begin());
    return link::Exchange(ExchangeOn(driver, line), buffer, static_cast<uint8_t>(payload.size()),
                          replyLength);
  }
  std::string Reply(std::size_t length) const {
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  }
  // A decoded field of the reply, at the positions the driver reads.
  int64_t Field(std::size_t position, std::size_t width) const {
    // Positions count from the start byte at 0: in the reply 01L1000ABCDEF the value fills
    // positions 8 to 13.
    return std::stoll(Reply(position + width).substr(position));
  }
  uint8_t Link(int32_t line) const { return driver.LinkStatus[line].load(); }
  // Sleeps are noted in slept instead of taking time. With wireTime the time of the bytes on the
  // line is among them, otherwise only delays are.
  void RecordSleeps(bool wireTime) {
    ports.SetSleep([this](std::chrono::nanoseconds n) { slept.push_back(n); }, wireTime);
  }

  // Members are initialised from top to bottom, so the clock must stay above ports, and ports
  // above the driver and the dispenser reference that are made from it.
  ManualClock clock;
  SimPortManager ports{clock};
  dravink::testing::RecordingPause pause;
  TVM30 driver{0, &ports, pause, kVM30Operations};
  link::Buffer buffer{};
  Dispenser& d = ports.AddDispenser(1, 1);
  std::vector<std::chrono::nanoseconds> slept;
};

TEST_F(SimPortManagerTest, AGoodReplyLandsAtTheStartOfTheBufferAndIsAccepted) {
  EXPECT_EQ(Send(1, "01S", 7), 0);
  EXPECT_EQ(Link(1), link::kStatusGood);
  EXPECT_EQ(Reply(8), Framed("01S10") + "\xEE");
  EXPECT_EQ(ports.GetStatus(2), link::kStatusGood);
  EXPECT_EQ(ports.GetError(2), 0);
  EXPECT_EQ(ports.ValidatorOf(2).data, &driver);
}

// The case with the wrong expected length gets a sound 7-byte frame but asks for 15. Letters in
// place of digits pass, because the check covers the frame and not the meaning of its fields.
TEST_F(SimPortManagerTest, FaultsShowInTheLinkStatusAndErrorCode) {
  struct Case {
    const char* what;
    FaultKind fault;
    const char* payload;
    uint8_t replyLength;
    uint8_t link;
    int32_t error;  // 99: left as it was, the validator not called
  } cases[] = {
      {"good", FaultKind::kNone, "01S", 7, 1, 0},
      {"short", FaultKind::kShortReply, "01S", 7, 3, link::kErrorLength},
      {"short T", FaultKind::kShortReply, "01T", 27, 3, link::kErrorLength},
      {"not the expected length", FaultKind::kNone, "01S", 15, 3, link::kErrorLength},
      {"wrong STX", FaultKind::kWrongStx, "01S", 7, 3, link::kErrorStx},
      {"wrong check byte", FaultKind::kWrongCheck, "01C1", 16, 3, link::kErrorCheck},
      {"letters: a good frame", FaultKind::kLetters, "01L", 15, 1, 0},
      {"no answer", FaultKind::kNoAnswer, "01S", 7, 2, 99},
  };
  for (const auto& c : cases) {
    // Set again for each case, or the code left by the case before could pass for this one.
    ports.SetError(2, 99);
    ports.LineBus(1).SetFault({c.fault});
    EXPECT_EQ(Send(1, c.payload, c.replyLength), 0) << c.what;
    EXPECT_EQ(Link(1), c.link) << c.what;
    EXPECT_EQ(ports.GetStatus(2), c.link) << c.what;
    EXPECT_EQ(ports.GetError(2), c.error) << c.what;
    if (c.fault == FaultKind::kLetters) {
      EXPECT_EQ(Reply(16), Framed("01L1000ABCDEF") + "\xEE");
    }
  }
}

// A delay equal to the time-out already counts as no answer: 60 ms passes and 100 ms does not.
TEST_F(SimPortManagerTest, ADelayLongerThanTheTimeoutIsNoAnswer) {
  RecordSleeps(false);
  ports.SetReplyTimeout(100ms);
  ports.LineBus(1).SetFault({FaultKind::kDelay, 60ms});
  Send(1, "01S", 7);
  EXPECT_EQ(Link(1), link::kStatusGood);
  ports.LineBus(1).SetFault({FaultKind::kDelay, 100ms});
  Send(1, "01S", 7);
  EXPECT_EQ(Link(1), link::kStatusNoAnswer);
  EXPECT_THAT(slept, ElementsAre(60ms, 100ms));
  // Latency adds up over both exchanges and counts wire time even though none was slept: request
  // and reply the first time, only the 5-byte request the second.
  EXPECT_EQ(ports.Latency(1), 60ms + 100ms + WireTime(5 + 7) + WireTime(5));
}

TEST_F(SimPortManagerTest, WireTimeIsSleptWhenEmulated) {
  RecordSleeps(true);
  Send(1, "01S", 7);
  Send(1, "01T", 27);
  Send(1, "02S", 7);  // no dispenser: only the request goes over the wire
  // One sleep covers request and reply together: 12 bytes of 10 bits at 9600 bit/s take 12.5 ms.
  EXPECT_THAT(slept, ElementsAre(12500us, WireTime(5 + 27), WireTime(5)));
  EXPECT_EQ(Link(1), link::kStatusNoAnswer);
}

TEST_F(SimPortManagerTest, EachLineHasItsOwnBus) {
  ASSERT_TRUE(ports.AddDispenser(3, 1).Lift(4));
  ports.LineBus(1).SetFault({FaultKind::kNoAnswer});
  EXPECT_EQ(Send(3, "01S", 7), 0);
  EXPECT_EQ(Link(3), link::kStatusGood);
  EXPECT_EQ(Reply(7), Framed("01S24"));
  Send(1, "01S", 7);
  EXPECT_EQ(Link(1), link::kStatusNoAnswer);
  Send(5, "01S", 7);
  EXPECT_EQ(Link(5), link::kStatusNoAnswer);
  EXPECT_EQ(ports.GetStatus(4), link::kStatusGood);  // line 3's receive channel
}

TEST_F(SimPortManagerTest, DrivesAWholeFuellingWithTheFieldsWhereTheDriverReadsThem) {
  ASSERT_TRUE(d.Lift(3));
  Send(1, "01V3;002000;5000", 7);
  EXPECT_EQ(Reply(7), Framed("01V33"));
  Send(1, "01G", 7);
  // Volume follows the clock at 0.5 L a second. The clock stands still between the L and R
  // requests, so both describe the same moment: 6.00 L x 50.00 = 300.00, sent as 30000.
  clock.Advance(12s);  // 6.00 L
  Send(1, "01L", 15);
  EXPECT_EQ(Field(8, 6), d.LastFuelling().volume);
  Send(1, "01R", 15);
  EXPECT_EQ(Field(8, 6), d.LastFuelling().money);
  EXPECT_EQ(Field(8, 6), 30000);
  // At that rate 72 s would give 36 L, but the dose of 20.00 L ends the delivery, as the totals
  // below show.
  clock.Advance(60s);
  ASSERT_TRUE(d.Hang(3));
  Send(1, "01S", 7);
  EXPECT_EQ(Reply(7), Framed("01S93"));
  Send(1, "01N", 7);
  Send(1, "01T", 27);
  EXPECT_EQ(Link(1), link::kStatusGood);
  EXPECT_EQ(Field(8, 6), 100000);  // money: 20.00 L x 50.00
  EXPECT_EQ(Field(15, 6), 2000);   // volume
  Send(1, "01C3", 16);
  EXPECT_EQ(Field(6, 9), d.Totalizer(3));
  EXPECT_EQ(Field(6, 9), 2000);
}

TEST_F(SimPortManagerTest, KeepsStatusErrorAndHandlersPerChannel) {
  ports.SetStatus(4, 3);
  ports.SetError(4, 7);
  EXPECT_EQ(ports.GetStatus(4), 3);
  EXPECT_EQ(ports.GetError(4), 7);
  EXPECT_EQ(ports.GetStatus(5), link::kStatusGood);  // untouched: as opened
  EXPECT_EQ(ports.GetError(5), 0);
  ports.SetStatus(0, 3);  // outside the channels: nothing kept
  ports.SetStatus(SimPortManager::kChannels + 1, 3);
  EXPECT_EQ(ports.GetStatus(0), 0);
  EXPECT_EQ(ports.GetStatus(SimPortManager::kChannels + 1), 0);

  // InitLine opens both channels of the line and leaves the driver as their reopen handler.
  // Channel 7 had no such setup, so its Reopen fails, while Reopen(6) leads to two more open
  // calls.
  entries::InitLine(driver, 5);
  using Open = SimPortManager::OpenCall;
  EXPECT_THAT(ports.OpenCalls(),
              ElementsAre(Open{5, 3, 9600, 64, 3, 0}, Open{6, 3, 9600, 64, 3, 0}));
  EXPECT_EQ(ports.ReopenHandlerOf(5).data, &driver);
  EXPECT_EQ(ports.ReopenHandlerOf(6).data, &driver);
  EXPECT_FALSE(ports.Reopen(7));
  EXPECT_TRUE(ports.Reopen(6));
  EXPECT_EQ(ports.OpenCalls().size(), 4u);
}

TEST_F(SimPortManagerTest, RefusesRequestsItDidNotMake) {
  // A whole frame with its check byte 'R', since these requests bypass link::Exchange.
  uint8_t frame[] = {0x02, '0', '1', 'S', 'R'};
  uint8_t reply[16];
  const link::TransferRequest send = ports.MakeRequest(1, 1, frame, 5, reply, 0, 0, 0);
  const link::TransferRequest receive = ports.MakeRequest(2, 2, frame, 0, reply, 7, 2, 1);
  const link::TransferRequest garbage{};
  const link::TransferRequest offLine = ports.MakeRequest(64, 64, frame, 5, reply, 0, 0, 0);
  const link::TransferRequest noChannel = ports.MakeRequest(0, 0, frame, 0, reply, 7, 2, 1);
  const link::TransferRequest pairs[][2] = {
      {receive, garbage}, {receive, receive}, {receive, offLine}, {noChannel, send}};
  const int32_t results[] = {SimPortManager::kBadRequest, SimPortManager::kBadRequest,
                             SimPortManager::kBadChannel, SimPortManager::kBadChannel};
  for (std::size_t i = 0; i < std::size(pairs); ++i)
    EXPECT_EQ(ports.Transfer(pairs[i], 2), results[i]) << i;
  // The send request alone: the dispenser acts, nobody receives.
  ports.LineBus(1).Add(1);
  EXPECT_EQ(ports.Transfer(&send, 1), 0);
  const link::TransferRequest pair[] = {receive, send};
  EXPECT_EQ(ports.Transfer(pair, 2), 0);
  EXPECT_EQ(ports.GetStatus(2), link::kStatusGood);  // no validator: accepted
  EXPECT_EQ(std::string(reply, reply + 7), Framed("01S10"));
}

TEST_F(SimPortManagerTest, LinesRunSideBySide) {
  constexpr int kLines = 4;
  constexpr int kRounds = 300;
  // Dispensers are set up before the first thread starts, so the threads only exchange and do not
  // add lines under each other.
  for (int i = 0; i < kLines; ++i) ASSERT_TRUE(ports.AddDispenser(2 * i + 1, 1).Lift(i + 1));
  std::vector<std::thread> threads;
  // With std::vector<bool> neighbouring elements share storage, and threads writing them would
  // race; separate ints do not.
  std::vector<int> good(kLines, 0);
  for (int i = 0; i < kLines; ++i) {
    threads.emplace_back([&, i] {
      const auto line = static_cast<uint8_t>(2 * i + 1);
      const std::string dose = "01V" + std::to_string(i + 1) + ";000100;1000";
      const std::string lifted = Framed("01S2" + std::to_string(i + 1));
      const std::string dosed = Framed("01S3" + std::to_string(i + 1));
      // Send cannot be used here, because it works on the fixture's one buffer, which the threads
      // would share.
      link::Buffer own{};
      auto exchange = [&](std::string_view payload) {
        std::copy(payload.begin(), payload.end(), own.begin());
        link::Exchange(ExchangeOn(driver, line), own, static_cast<uint8_t>(payload.size()), 7);
        return std::string(own.begin(), own.begin() + 7);
      };
      // Each line's dispenser has its own nozzle lifted: a reply or status
      // from another line shows.
      for (int round = 0; round < kRounds; ++round) {
        // V takes the status from 2 to 3 and B takes it back to 2, so the next round starts from
        // the same state.
        exchange(dose);
        const bool isDosed = exchange("01S") == dosed;
        exchange("01B");
        const bool isFree = exchange("01S") == lifted;
        good[i] += isDosed && isFree && driver.LinkStatus[line].load() == link::kStatusGood;
      }
    });
  }
  // The threads write to good, so it may be read only after the join.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(kLines, kRounds));
}

}  // namespace
}  // namespace dravink::sim
