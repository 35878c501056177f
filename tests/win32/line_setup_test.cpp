// InitLine and the reopen handler through the host's port manager: the
// calls by position with their arguments, and the host's exceptions passing
// through unchanged.
#include <gtest/gtest.h>

#include <numeric>

#include "checked_call.h"
#include "host_fixture.h"

namespace dravink::wine {
namespace {

constexpr int kReopen = DRAVINK_PM_SET_REOPEN_HANDLER;
constexpr int kOpen = DRAVINK_PM_OPEN_PORT;

PmCall Open(int32_t channel) {
  return {kOpen, {channel, 3, 9600, 64, 3, 0}, {}};
}

class LineSetup : public HostTest {
 protected:
  // The handler registered for channel, called as the port manager would,
  // with a check of its width.
  std::optional<Raised> CallReopenHandler(int32_t registeredFor, int32_t channel) {
    const DravinkReopenHandler handler = ports.ReopenHandlerOf(registeredFor);
    EXPECT_NE(handler.Code, nullptr);
    if (handler.Code == nullptr) return std::nullopt;
    const Args args = Args().Ptr(handler.Data).Word(static_cast<uint32_t>(channel));
    CallRecord call{};
    auto raised = Catch(
        [&]() noexcept { call = CallChecked(reinterpret_cast<const void*>(handler.Code), args); });
    if (!raised) {
      EXPECT_EQ(call.espDelta, 0);
    }
    return raised;
  }
};

TEST_F(LineSetup, InitLineRegistersTheHandlerForThePairThenOpensBoth) {
  for (int32_t line : {1, 15, 31}) {
    SCOPED_TRACE("line " + std::to_string(line));
    ports.ClearCalls();
    Entries().InitLine(driver, line);
    const auto calls = ports.Calls();
    ASSERT_EQ(calls.size(), 4u);
    const PmCall& first = calls[0];
    ASSERT_EQ(first.args.size(), 3u);
    EXPECT_EQ(first, (PmCall{kReopen, {line, first.args[1], first.args[2]}, {}}));
    EXPECT_NE(first.args[1], 0);  // the handler's code
    EXPECT_EQ(calls[1], (PmCall{kReopen, {line + 1, first.args[1], first.args[2]}, {}}));
    EXPECT_EQ(calls[2], Open(line));
    EXPECT_EQ(calls[3], Open(line + 1));
  }
}

TEST_F(LineSetup, TheHandlerOpensTheChannelAndTheOneBelow) {
  Entries().InitLine(driver, 1);
  const struct { int32_t registeredFor, channel; } cases[] = {{2, 2}, {1, 1}, {2, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE("channel " + std::to_string(c.channel));
    ports.ClearCalls();
    ASSERT_FALSE(CallReopenHandler(c.registeredFor, c.channel).has_value());
    EXPECT_EQ(ports.Calls(), (std::vector<PmCall>{Open(c.channel - 1), Open(c.channel)}));
  }
}

// Where the port manager raises during InitLine, and the calls made by then.
struct PassThroughCase {
  const char* name;
  int position;
  int nth;
  std::size_t callsMade;  // including the one that raised
};

const PassThroughCase kInitLineRaises[] = {
    {"first registration", kReopen, 1, 1},
    {"second registration", kReopen, 2, 2},
    {"opening the transmit channel", kOpen, 1, 3},
    {"opening the receive channel", kOpen, 2, 4},
};

// Exceptions of several shapes: continuable or not, no parameters or all.
std::vector<Raised> HostErrors() {
  std::vector<ULONG_PTR> all(EXCEPTION_MAXIMUM_PARAMETERS);
  std::iota(all.begin(), all.end(), 0xABC0);
  return {HostError(0, {}), HostError(EXCEPTION_NONCONTINUABLE, {0x1234, 0}),
          HostError(EXCEPTION_NONCONTINUABLE, all)};
}

TEST_F(LineSetup, InitLinePassesTheHostsExceptionsThroughUnchanged) {
  for (const PassThroughCase& c : kInitLineRaises) {
    for (const Raised& error : HostErrors()) {
      SCOPED_TRACE(std::string(c.name) + ", " + ::testing::PrintToString(error));
      ports.ClearCalls();
      ports.RaiseAt(c.position, error, c.nth);
      const auto raised = Catch([&]() noexcept { Entries().InitLine(driver, 3); });
      ASSERT_TRUE(raised.has_value());
      EXPECT_EQ(*raised, error);
      EXPECT_EQ(ports.Calls().size(), c.callsMade);
    }
  }
}

TEST_F(LineSetup, TheHandlerPassesTheHostsExceptionsThroughUnchanged) {
  Entries().InitLine(driver, 1);
  for (int nth : {1, 2}) {
    for (const Raised& error : HostErrors()) {
      SCOPED_TRACE(::testing::PrintToString(error));
      ports.ClearCalls();
      ports.RaiseAt(kOpen, error, nth);
      const auto raised = CallReopenHandler(2, 2);
      ASSERT_TRUE(raised.has_value());
      EXPECT_EQ(*raised, error);
      EXPECT_EQ(ports.Calls().size(), static_cast<std::size_t>(nth));
    }
  }
}

}  // namespace
}  // namespace dravink::wine
