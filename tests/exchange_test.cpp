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
  int32_t Run(int32_t line, std::string_view payload, uint8_t replyLength) {
    std::copy(payload.begin(), payload.end(), buffer.begin());
    return Exchange(driver(), static_cast<uint8_t>(line), buffer,
                    static_cast<uint8_t>(payload.size()), replyLength);
  }
  Buffer buffer{};
};

TEST_F(ExchangeTest, CallsThePortManagerInOrderAndLeavesTheReplyInTheBuffer) {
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
      if (nth == 2 && op != Op::MakeRequest) continue;
      Flags(0);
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
  EXPECT_EQ(Run(1, "01S", 7), 0);
  EXPECT_EQ(Link(1), 1);
}

TEST_F(ExchangeTest, ErrorOfSetReplyCheckPassesOutAndNothingIsSent) {
  driver().LinkStatus[1] = 2;
  ports.RaiseAt(Op::SetReplyCheck);
  EXPECT_THROW(Run(1, "01S", 7), HostError);
  EXPECT_THAT(ports.Ops(), ElementsAre(Op::SetReplyCheck));
  EXPECT_EQ(Link(1), 2);
}

TEST_F(ExchangeTest, PayloadTooLongForTheFrameIsNotSent) {
  const std::string payload(254, '0');
  std::copy(payload.begin(), payload.end(), buffer.begin());
  EXPECT_EQ(Exchange(driver(), 1, buffer, 254, 7), kPayloadTooLong);
  EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(ExchangeTest, LastLineReceivesOnChannel33) {
  ports.Answer("01S15");
  EXPECT_EQ(Run(32, "01S", 7), 0);
  EXPECT_EQ(ports.Calls()[0].args, (std::vector<int64_t>{33}));
  EXPECT_EQ(Link(32), 1);
}

}  // namespace
}  // namespace dravink::link
