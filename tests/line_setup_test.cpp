/*
 * Checks how a line's two channels, the line number and the one above it, are registered and
 * opened. InitLine first sets the reopen handler on both channels and then opens both, lower one
 * first. The handler later repeats only the opening, for the channel it is given and its lower
 * neighbour. A failure at any of these calls ends the sequence and reaches the caller as the
 * host's own exception.
 */
#include "link/line_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/driver_fixture.h"

namespace dravink::link {
namespace {

using testing::Call;
using testing::DriverTest;
using ::testing::ElementsAre;
using testing::HostError;
using testing::Op;

using LineSetupTest = DriverTest;

std::vector<int64_t> Opened(int64_t channel) {
  return {channel, 3, 9600, 64, 3, 0};
}

TEST_F(LineSetupTest, InitLineRegistersBothChannelsThenOpensThePair) {
  for (int32_t line : {1, 15}) {
    ports.ClearCalls();
    ops().InitLine(driver(), line);
    const auto calls = ports.Calls();
    ASSERT_THAT(ports.Ops(), ElementsAre(Op::SetReopenHandler, Op::SetReopenHandler, Op::OpenPort,
                                         Op::OpenPort));
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{line}));
    EXPECT_EQ(calls[1].args, (std::vector<int64_t>{line + 1}));
    EXPECT_EQ(calls[2].args, Opened(line));
    EXPECT_EQ(calls[3].args, Opened(line + 1));
    EXPECT_EQ(ports.ReopenHandlerOf(line).data, &driver());
  }
}

TEST_F(LineSetupTest, HandlerOpensTheChannelAndTheOneBelow) {
  ops().InitLine(driver(), 1);
  // The handler goes by its argument, not by the channel it was registered on: 2 opens 1 and 2,
  // while 1 opens 0 and 1.
  for (int32_t channel : {2, 1}) {
    ports.ClearCalls();
    ports.ReopenHandlerOf(1)(channel);
    const auto calls = ports.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, Opened(channel - 1));
    EXPECT_EQ(calls[1].args, Opened(channel));
  }
}

TEST_F(LineSetupTest, FailedOpenStopsAndPassesOutUnchanged) {
  ports.RaiseAt(Op::OpenPort);
  EXPECT_THROW(ops().InitLine(driver(), 7), HostError);
  EXPECT_THAT(ports.Ops(), ElementsAre(Op::SetReopenHandler, Op::SetReopenHandler, Op::OpenPort));
  EXPECT_TRUE(ports.ReopenHandlerOf(8).code != nullptr);  // both registrations were made

  ports.ClearCalls();
  // Channel 7 opens and channel 8 fails, so two calls are recorded.
  ports.RaiseAt(Op::OpenPort, 2);
  EXPECT_THROW(ReopenPairOf(driver())(8), HostError);
  EXPECT_EQ(ports.Calls().size(), 2u);
}

TEST_F(LineSetupTest, FailedRegistrationSkipsTheRest) {
  // The failing call is itself recorded, so the count equals nth, and no port is opened even when
  // the first registration succeeded.
  for (int nth : {1, 2}) {
    ports.ClearCalls();
    ports.RaiseAt(Op::SetReopenHandler, nth);
    EXPECT_THROW(ops().InitLine(driver(), 1), HostError);
    EXPECT_EQ(ports.Calls().size(), static_cast<std::size_t>(nth));
  }
}

}  // namespace
}  // namespace dravink::link
