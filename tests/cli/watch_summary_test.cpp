// watch's closing summary after Ctrl-C counts rounds as --count does
// (polls of each dispenser) and names the polls of all of them apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "process.h"

namespace dravink::testing {
namespace {

TEST(WatchSummary, RoundsAsCountCountsThemAndPollsApart) {
  for (const bool json : {false, true}) {
    // Two dispensers on one line: a round is two polls.
    std::vector<std::string> args = {"--addr", "3,7", "watch", "--interval", "10"};
    if (json) args.insert(args.begin(), "--json");
    Background watch(DRAVINK_PROGRAM, args);
    const std::string second = json ? "\"addr\":7" : "addr 7";
    ASSERT_THAT(watch.Through(second), ::testing::HasSubstr(second));
    ASSERT_THAT(watch.Through(second), ::testing::HasSubstr(second));  // two rounds at least
    watch.Interrupt();
    const std::string said = watch.WaitFor(json ? "\"interrupted\":true" : "interrupted yes");
    EXPECT_EQ(watch.Wait(), 130);
    const std::regex summary(json ? "\"rounds\":([0-9]+),\"polls\":([0-9]+),\"interrupted\":true"
                                  : "  rounds ([0-9]+)  polls ([0-9]+)  interrupted yes");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, summary)) << said;
    const long rounds = std::stol(m[1]), polls = std::stol(m[2]);
    EXPECT_GE(rounds, 2) << said;
    // A round cut short by Ctrl-C is no round.
    EXPECT_TRUE(polls == 2 * rounds || polls == 2 * rounds + 1) << said;
  }
}

}  // namespace
}  // namespace dravink::testing
