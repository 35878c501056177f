// The replay's closing summary counts requests as the lines under it list
// them: those that differed, the recorded ones that never came, those
// beyond the recording.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "process.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;

// Three state queries at address 01, each answered "free".
std::string Recording() {
  const auto path = std::filesystem::temp_directory_path() /
                    ("dravink-replay-" + std::to_string(::getpid()) + ".trace");
  std::ofstream out(path);
  for (int i = 0; i < 3; ++i)
    out << "2026-12-19T06:10:40.593Z /dev/pts/0 -> 02 30 31 53 52   state query, address 01\n"
           "2026-12-19T06:10:40.594Z /dev/pts/0 <- 02 30 31 53 31 30 53   status 1, nozzle 0\n";
  return path.string();
}

TEST(ReplaySummary, CountsTheRequestsItLists) {
  const std::string recording = Recording();
  const struct {
    std::vector<std::string> host;
    std::string input;
    std::string summary;
    std::size_t listed;  // lines under it
  } cases[] = {
      // Two of three, then quit: one request never came.
      {{"shell"}, "state\nstate\n", "2 of 3 exchanges played; 1 never came:", 1},
      // Another address throughout, and a fourth request: each of them counted.
      {{"--addr", "2", "shell"},
       "state\nstate\nstate\nstate\n",
       "3 of 3 exchanges played; 3 differed, 1 beyond the recording:",
       4},
      {{"shell"}, "state\nstate\nstate\n", "3 of 3 exchanges played, every request as recorded", 0},
  };
  for (const auto& c : cases) {
    Background sim(DRAVINK_SIM_PROGRAM, {"--pty", "--replay", recording});
    const std::string head = sim.WaitFor("replaying");
    ASSERT_NE(head.find('\n'), std::string::npos) << head;
    std::vector<std::string> args = {"--device", "1=" + head.substr(0, head.find('\n'))};
    args.insert(args.end(), c.host.begin(), c.host.end());
    RunProgram(DRAVINK_PROGRAM, args, c.input);
    sim.Send("quit");
    sim.Wait();
    const std::string report = sim.WaitFor("replay ", 100);
    EXPECT_THAT(report, HasSubstr(c.summary)) << report;
    // From the summary on, however the replay ended (quit, or played out).
    const std::string after = report.substr(report.rfind("\nreplay ") + 1);
    EXPECT_EQ(static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n')), c.listed + 1)
        << report;
  }
  std::filesystem::remove(recording);
}

}  // namespace
}  // namespace dravink::testing
