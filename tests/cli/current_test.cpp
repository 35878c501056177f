// `current` and `result` while fuelling: the money as the driver gives it
// (what a host sees), and beside it the dispenser's own when the driver's
// cap (price × the volume read an exchange earlier) changed it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "process.h"
#include "pty.h"
#include "support/scripted_port_manager.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Answers S, L and R frames (five bytes each) on line as a dispenser that
// fuels on nozzle 3, up to the R request that ends both commands.
void Dispenser(Pty& line, const std::string& volume, const std::string& money) {
  for (;;) {
    const std::string frame = line.Read(5, std::chrono::seconds(1));
    if (frame.size() < 5) return;
    const char letter = frame[3];
    const std::string counter = letter == 'L' ? volume : letter == 'R' ? money : "";
    line.Write(Framed(std::string("01") + letter + "53" + counter));
    if (letter == 'R') return;
  }
}

TEST(RunningMoney, TheDispensersOwnBesideTheDriversWhenTheCapChangedIt) {
  const struct {
    std::vector<std::string> args;
    std::string money;  // the R reply's counter
    std::string out;
    bool note;
  } cases[] = {
      // 1.00 L at 45.60: the cap takes 50.00 down to 45.60.
      {{"--price", "3=45.60", "current"},
       "00005000",
       "current:  volume 1.00  money 45.60  dispenser_money 50.00  link 1 (good)\n",
       true},
      {{"--json", "--price", "3=45.60", "current"},
       "00005000",
       "{\"command\":\"current\",\"volume\":1.00,\"money\":45.60,\"dispenser_money\":50.00,"
       "\"link\":1,\"valid\":true}\n",
       true},
      {{"--json", "--price", "3=45.60", "result"},
       "00005000",
       "{\"command\":\"result\",\"volume\":1.00,\"money\":45.60,\"dispenser_money\":50.00,"
       "\"link\":1,\"valid\":true}\n",
       true},
      // Within the cap, or no price to cap with: the money is the dispenser's alone.
      {{"--price", "3=45.60", "current"},
       "00004500",
       "current:  volume 1.00  money 45.00  link 1 (good)\n",
       false},
      {{"current"}, "00005000", "current:  volume 1.00  money 50.00  link 1 (good)\n", false},
  };
  for (const auto& c : cases) {
    Pty line;
    std::thread dispenser([&] { Dispenser(line, "00000100", c.money); });
    std::vector<std::string> args = {"--device", "1=" + line.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output o = RunProgram(DRAVINK_PROGRAM, args);
    dispenser.join();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out) << ::testing::PrintToString(c.args);
    if (c.note)
      EXPECT_THAT(o.err, HasSubstr("note: the driver capped the money at the price times the "
                                   "volume read an exchange earlier (45.60 x 1.00); the "
                                   "dispenser's R reply said 50.00"));
    else
      EXPECT_THAT(o.err, Not(HasSubstr("capped")));
  }
}

}  // namespace
}  // namespace dravink::testing
