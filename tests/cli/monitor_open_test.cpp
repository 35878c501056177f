// dravink monitor as its taps open: what waited there before is dropped, not
// reported as exchanges stamped with the time the monitor started, and the
// monitor says when it listens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/output/trace.h"
#include "process.h"
#include "pty.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kAsked01 =
                      "\x02"
                      "01S"
                      "R",
                  kFree01 =
                      "\x02"
                      "01S"
                      "10S";
const std::string kAsked02 =
                      "\x02"
                      "02S"
                      "Q",
                  kLifted02 =
                      "\x02"
                      "02S"
                      "22Q";

TEST(MonitorOpening, WhatWaitedAtTheTapsIsDroppedAndEveryLaterByteHeard) {
  for (const bool twoTaps : {false, true}) {
    SCOPED_TRACE(twoTaps ? "two taps" : "one tap");
    Pty tx, rx;
    // An exchange the taps carried before anyone listened.
    tx.Write(kAsked01);
    (twoTaps ? rx : tx).Write(kFree01);
    std::vector<std::string> args = {"--json", "monitor", "--tap", tx.path(), "--count", "1"};
    if (twoTaps)
      args = {"--json", "monitor",         "--tap",   "tx=" + tx.path(),
              "--tap",  "rx=" + rx.path(), "--count", "1"};
    Background monitor(DRAVINK_PROGRAM, args);
    const std::string listening = monitor.Through("Ctrl-C ends\n", 20000);
    EXPECT_THAT(listening, HasSubstr("monitor: listening on "));
    EXPECT_THAT(listening, HasSubstr(tx.path()));
    tx.Write(kAsked02);
    (twoTaps ? rx : tx).Write(kLifted02);
    const std::string records = monitor.Through("\n", 20000);  // the one record
    EXPECT_EQ(monitor.Wait(20000), 0);
    EXPECT_THAT(records, HasSubstr("\"request\":\"" + cli::Hex(kAsked02) + "\""));
    EXPECT_THAT(records, HasSubstr("\"reply\":\"" + cli::Hex(kLifted02) + "\""));
    EXPECT_THAT(records, Not(HasSubstr(cli::Hex(kAsked01))));
  }
}

}  // namespace
}  // namespace dravink::testing
