// Rules of the options that nothing else pins: a device may be given for a
// line's receive channel; --timeout is 1 ms at least; a usage error under
// --json is an object even when --json comes after the bad option; and
// scan's own wait ends with the scan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands/scan.h"
#include "cli/session/session.h"
#include "ports/channel_book.h"
#include "process.h"
#include "pty.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(OptionRules, TakenOrRefusedAsAWhole) {
  Pty transmit, receive;  // nobody answers on either
  const std::string tx = "1=" + transmit.path(), rx = "2=" + receive.path();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;  // on stderr
  } cases[] = {
      // Line 1 receives on channel 2: its own device there is the line's.
      {{"--device", tx, "--device", rx, "state"}, 3, ""},
      {{"--device", tx, "--timeout", "1", "state"}, 3, ""},
      {{"--device", tx, "--timeout", "0", "state"}, 2, "--timeout"},
      {{"--device", tx, "--timeout", "60001", "state"}, 2, "--timeout"},
      {{"--device", tx, "--price", "2=-1", "state"}, 2, "--price: price -1 is outside 0.00"},
  };
  for (const auto& c : cases) {
    const Output o = RunProgram(DRAVINK_PROGRAM, c.args);
    EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args) << o.err;
    if (c.says.empty())
      EXPECT_THAT(o.err, Not(HasSubstr("error"))) << ::testing::PrintToString(c.args);
    else
      EXPECT_THAT(o.err, HasSubstr(c.says)) << ::testing::PrintToString(c.args);
  }
  // The request went out on channel 1, the reply was waited for on channel 2.
  EXPECT_EQ(transmit.Read(5),
            "\x02"
            "01SR");
}

// --json given after the option that failed to parse: the words tell it
// (--version fails before --json is read).
TEST(OptionRules, AUsageErrorUnderJsonIsAnObjectWhereverJsonStands) {
  for (const auto& args : {std::vector<std::string>{"--version=x", "state", "--json"},
                           std::vector<std::string>{"--timeout", "0", "state", "--json"},
                           std::vector<std::string>{"--price", "2=0x10", "--json", "state"},
                           std::vector<std::string>{"--json", "--timeout", "0", "state"}}) {
    const Output o = RunProgram(DRAVINK_PROGRAM, args);
    EXPECT_EQ(o.status, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(o.out, ::testing::StartsWith("{\"command\":")) << ::testing::PrintToString(args);
    EXPECT_THAT(o.out, ::testing::EndsWith(",\"status\":2}\n")) << ::testing::PrintToString(args);
    EXPECT_THAT(o.out, ::testing::ContainsRegex("\"error\":\"[^\"]*--"))
        << ::testing::PrintToString(args);
  }
}

// A scan waits its own short time for each address unless --timeout says;
// the commands after it (in shell) wait as before.
TEST(OptionRules, ScansWaitEndsWithTheScan) {
  Pty line;
  for (const std::optional<int32_t> given :
       {std::optional<int32_t>(), std::optional<int32_t>(400)}) {
    cli::Settings settings;
    settings.devices[1] = line.path();
    settings.timeout = given;
    std::ostringstream out, err;
    cli::Session session(settings, out, err);
    ASSERT_NE(session.Waits(), nullptr);
    const auto before = session.Waits()->ReplyTimeout();
    EXPECT_EQ(before, std::chrono::milliseconds(given.value_or(ports::kReplyTimeout)));
    cli::RunScan(session, 1, 1);
    EXPECT_EQ(session.Waits()->ReplyTimeout(), before);
    EXPECT_THAT(out.str(), HasSubstr("scanned 1  answering 0"));
  }
}

}  // namespace
}  // namespace dravink::testing
