/*
 * Tests a single exchange: the payload is framed in place, a send and a receive request go to the
 * port manager, and the reply comes back in the same buffer. A line sends on the channel of its
 * own number and receives on the next one. The outcome has two parts, the returned code and the
 * line's link status, and many cases here show them disagreeing. Callers therefore need both
 * before they decode a reply.
 */
#include "link/exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/driver_fixture.h"

namespace dravink::link {
namespace {

using testing::DriverTest;
using ::testing::ElementsAre;
using testing::HostError;
using testing::Op;
using testing::Reply;

class ExchangeTest : public DriverTest {
 protected:
  // Exchange takes its payload from the buffer that later receives the reply, so the payload is
  // copied in anew before every call.
  int32_t Run(int32_t line, std::string_view payload, uint8_t replyLength) {
    std::copy(payload.begin(), payload.end(), buffer.begin());
    return Exchange(ExchangeOn(driver(), line), buffer, static_cast<uint8_t>(payload.size()),
                    replyLength);
  }
  Buffer buffer{};
};

TEST_F(ExchangeTest, CallsThePortManagerInOrderAndLeavesTheReplyInTheBuffer) {
  // Seven bytes on the wire: a start byte, these five characters and a check byte, which is why
  // the reply length passed below is 7.
  ports.Answer("01S15");
  EXPECT_EQ(Run(3, "01S", 7), 0);
  EXPECT_EQ(Link(3), 1);
  const auto calls = ports.Calls();
  ASSERT_THAT(ports.Ops(), ElementsAre(Op::SetReplyCheck, Op::MakeRequest, Op::MakeRequest,
                                       Op::Transfer, Op::SetStatus, Op::SetError, Op::GetStatus));
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{4}));
  // Receive form: rx, rx, frame, 0, buffer, reply length, 2, 1.
  EXPECT_EQ(calls[1].args, (std::vector<int64_t>{4, 4, 0, 7, 2, 1}));
  // Send form: tx, tx, frame, frame length, buffer, 0, 0, 0.
  EXPECT_EQ(calls[2].args, (std::vector<int64_t>{3, 3, 5, 0, 0, 0}));
  EXPECT_EQ(calls[2].frame, "\x02\x30\x31\x53\x52");
  EXPECT_EQ(calls[3].args, (std::vector<int64_t>{4, 3}));  // receive request first
  EXPECT_EQ(calls[6].args, (std::vector<int64_t>{4}));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), testing::Framed("01S15"));
}

TEST_F(ExchangeTest, ValidatorRegisteredIsCheckReplyOfThisDriver) {
  ports.Answer("01S15");
  Run(1, "01S", 7);
  const ReplyValidator validator = ports.ValidatorOf(2);
  // The data pointer ties the validator to one driver, so it must not be called after that driver
  // is gone.
  EXPECT_EQ(validator.data, &driver());
  const uint8_t bad[] = {0x03, 0, 0};
  const uint8_t n = 3;
  EXPECT_FALSE(validator(2, bad, 0, n, n));
  EXPECT_EQ(ports.ErrorOf(2), kErrorStx);
}

TEST_F(ExchangeTest, StatusIsCopiedAlsoWhenTransferFails) {
  ports.Script(Reply{"", kStatusNoAnswer, 7});
  EXPECT_EQ(Run(1, "01S", 7), 7);
  EXPECT_EQ(Link(1), kStatusNoAnswer);
}

TEST_F(ExchangeTest, RejectedOrMissingReplyShowsOnlyInTheStatus) {
  ports.Script(Reply{"\x02\x30\x31\x53\x31\x35\x7F"});  // bad check byte
  // 0 means only that the transfer ran. A rejected reply also returns 0, and the link status alone
  // tells it from a good one.
  EXPECT_EQ(Run(1, "01S", 7), 0);
  EXPECT_EQ(Link(1), kStatusError);
  EXPECT_EQ(ports.ErrorOf(2), kErrorCheck);
  ports.NoAnswer();
  EXPECT_EQ(Run(1, "01S", 7), 0);
  EXPECT_EQ(Link(1), kStatusNoAnswer);
}

TEST_F(ExchangeTest, ErrorDuringTheTransferIsConsumed) {
  for (Op op : {Op::MakeRequest, Op::Transfer, Op::GetStatus}) {
    for (int nth : {1, 2}) {
      // MakeRequest is the one call of the three made twice per exchange, so only it can raise a
      // second time.
      if (nth == 2 && op != Op::MakeRequest) continue;
      Flags(0);
      // A value that a good exchange would overwrite with 1, so finding 2 afterwards proves that
      // the status was not stored.
      driver().LinkStatus[5] = 2;  // from an earlier exchange
      ports.SetErrorCode(5, 31);
      ports.Answer("01S15");
      ports.RaiseAt(op, nth);
      EXPECT_EQ(Run(5, "01S", 7), 31) << static_cast<int>(op) << " " << nth;
      EXPECT_EQ(Link(5), 2) << static_cast<int>(op);
      EXPECT_EQ(ports.Ops().back(), Op::GetError);
      EXPECT_EQ(ports.Calls().back().args, (std::vector<int64_t>{5}));  // the transmit channel
      ports.ClearCalls();
      ports.SetErrorCode(5, 0);
    }
  }
}

TEST_F(ExchangeTest, ErrorCodeZeroAfterAnErrorReadsAsSuccess) {
  driver().LinkStatus[1] = 1;
  ports.RaiseAt(Op::Transfer);
  // After a raised error the result is whatever GetError answers for the transmit channel, here 0,
  // and the link status keeps its earlier value.
  EXPECT_EQ(Run(1, "01S", 7), 0);
  EXPECT_EQ(Link(1), 1);
}

// Whatever the port manager does after the validator rejected the reply, the
// link status is not left at 1 and the commands decode nothing of it.
TEST_F(ExchangeTest, RejectedReplyNeverReadsAsGood) {
  const std::string badCheck = "\x02\x30\x31\x53\x31\x35\x7F";
  struct Case {
    const char* what;
    Reply reply;
    uint8_t before;
    uint8_t after;
  };
  // The rule behind the last two columns: a rejected reply turns a link status of 1 into
  // kStatusError, whether the 1 was there before or stored after the check. A status that already
  // tells of trouble, such as 2, is kept.
  const Case cases[] = {
      {"raised after the check", {badCheck, 0, 0, true, 0, true}, 1, kStatusError},
      {"raised after the check, no answer before", {badCheck, 0, 0, true, 0, true}, 2, 2},
      {"status 1 stored after the check", {badCheck, 0, 0, true, 1, false}, 2, kStatusError},
      {"status 2 stored after the check", {badCheck, 0, 0, true, 2, false}, 1, kStatusNoAnswer},
      {"a good reply, then raised", {testing::Framed("01S15"), 0, 0, true, 0, true}, 2, 2},
  };
  for (const Case& c : cases) {
    Flags(0);
    driver().LinkStatus[1] = c.before;
    ports.Script(c.reply);
    EXPECT_EQ(Run(1, "01S", 7), 0) << c.what;  // GetError answers 0
    EXPECT_EQ(Link(1), c.after) << c.what;
  }
}

TEST_F(ExchangeTest, RejectedReplyThenRaisedIsNotDecoded) {
  // A totalizer reply of 999.99 with a wrong check byte.
  std::string total = testing::Framed("01C1;000099999");
  // XOR with a nonzero mask always changes the byte, so the check fails whatever its correct value
  // is.
  total.back() ^= 0x55;
  ports.Script(Reply{total, 0, 0, true, 0, true});
  double value = -1;
  uint64_t other = 1;
  ops().ReadTotal(driver(), 1, 1, 1, value, other, 0, 0);
  // The output is set to 0 instead of keeping the caller's -1, and the 999.99 in the rejected
  // reply does not get through.
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(Link(1), kStatusError);
  EXPECT_EQ(ports.ErrorOf(2), kErrorCheck);

  // A state reply: the line's code stays.
  Flags(0);
  std::string state = testing::Framed("01S21");
  state.back() ^= 0x55;
  ports.Script(Reply{state, 0, 0, true, 0, true});
  TrkState st{};
  ops().GetState(driver(), st, 1, 1, 0);
  EXPECT_EQ(driver().DispState[1], 0xC0);
  EXPECT_EQ(Link(1), kStatusError);
}

TEST_F(ExchangeTest, ErrorOfSetReplyCheckPassesOutAndNothingIsSent) {
  driver().LinkStatus[1] = 2;
  ports.RaiseAt(Op::SetReplyCheck);
  // Registering the validator comes before the part that consumes errors, so this one reaches the
  // caller and the earlier link status stays.
  EXPECT_THROW(Run(1, "01S", 7), HostError);
  EXPECT_THAT(ports.Ops(), ElementsAre(Op::SetReplyCheck));
  EXPECT_EQ(Link(1), 2);
}

TEST_F(ExchangeTest, PayloadTooLongForTheFrameIsNotSent) {
  // With the start and check bytes the frame would be 256 bytes long, one more than a single byte
  // can count. The refusal comes before the first call to the port manager.
  const std::string payload(254, '0');
  std::copy(payload.begin(), payload.end(), buffer.begin());
  EXPECT_EQ(Exchange(ExchangeOn(driver(), 1), buffer, 254, 7), kPayloadTooLong);
  EXPECT_TRUE(ports.Calls().empty());
}

// Receiving uses line + 1, so anything indexed by channel must have room for 33, not just for the
// 32 lines.
TEST_F(ExchangeTest, LastLineReceivesOnChannel33) {
  ports.Answer("01S15");
  EXPECT_EQ(Run(32, "01S", 7), 0);
  EXPECT_EQ(ports.Calls()[0].args, (std::vector<int64_t>{33}));
  EXPECT_EQ(Link(32), 1);
}

}  // namespace
}  // namespace dravink::link
