// The watch table as drawn: its rows, colours, and the terminal's bounds.
#include "cli/output/watch_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace dravink::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

Sample Polled(int32_t line, int32_t addr, uint8_t link, uint16_t code = 0xC0) {
  Sample x{line, addr};
  x.stateLink = x.link = link;
  x.state.StateCode = code;
  x.state.StateNozzle = code & 7;
  return x;
}

Sample Fuelling(int32_t line, int32_t addr, uint8_t readingLink) {
  Sample x = Polled(line, addr, 1, 0xD2);
  x.fuelling = true;
  x.volume = 1.25;
  x.money = 57.0;
  x.link = readingLink;
  return x;
}

std::string Visible(const std::string& line) {
  return std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), "");
}

TEST(WatchTable, ARowPerDispenserWithItsLinkInColour) {
  WatchView view;
  Sample lost = Polled(7, 1, 3);
  lost.error = "driver's message (cannot open /dev/ttyUSB0: No such file or directory)";
  lost.cause = "cannot open /dev/ttyUSB0: No such file or directory";
  view.samples = {Polled(1, 3, 1),   Fuelling(1, 7, 1), Polled(3, 1, 2),
                  Fuelling(3, 4, 3), Polled(5, 2, 0),   lost};
  view.rates = {{1, 12.5}, {3, 1.0}, {5, -1}, {7, 4.0}};
  EXPECT_THAT(
      WatchTable(view),
      ElementsAre("dravink watch: 6 dispensers on 4 lines; Ctrl-C ends",
                  "line addr link           noz   volume     money  state",
                  "   1    3 \x1b[32mgood          \x1b[0m                         free (0xC0)",
                  "   1    7 \x1b[32mgood          \x1b[0m   2     1.25     57.00  fuelling on "
                  "nozzle 2 (0xD2)",
                  "   3    1 \x1b[31mno answer     \x1b[0m                         --",
                  // The counters of a rejected reply are not shown; the state came before it.
                  "   3    4 \x1b[33mexchange error\x1b[0m   2       --        --  fuelling on "
                  "nozzle 2 (0xD2)",
                  "   5    2 --                                     waiting for the first poll",
                  // A lost device: red, and why in the system's words.
                  "   7    1 \x1b[31mdevice lost   \x1b[0m                         gone: cannot "
                  "open /dev/ttyUSB0: No such file or directory",
                  "polls/s  line 1: 12.5  line 3: 1.0  line 5: --  line 7: 4.0"));

  WatchView plain = view;
  plain.colour = false;
  for (std::size_t row = 2; row < 8; ++row)
    EXPECT_EQ(WatchTable(plain)[row], Visible(WatchTable(view)[row]));
}

// Drawn on a small terminal, the frame fits: no line wraps, and the last row
// stays free, so that a redraw never scrolls.
TEST(WatchTable, FitsTheTerminal) {
  const struct {
    TerminalSize size;
    std::size_t samples;
    std::size_t lines;    // of the frame
    const char* lastRow;  // before the rates
  } cases[] = {
      {{24, 80}, 6, 9, "   1    6"},
      {{8, 80}, 6, 7, "  ... and 3 more"},  // three rows fit, with the note
      {{8, 24}, 6, 7, "  ... and 3 more"},
      {{3, 80}, 4, 4, "  ... and 4 more"},  // not even one row: the note alone
      {{0, 0}, 40, 43, "   1   40"},        // no size known: all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.rows) + "x" + std::to_string(c.size.columns));
    WatchView view;
    for (std::size_t i = 1; i <= c.samples; ++i)
      view.samples.push_back(Polled(1, static_cast<int32_t>(i), i % 2 ? 1 : 3));
    view.rates = {{1, 99.9}};
    view.size = c.size;
    const auto frame = WatchTable(view);
    EXPECT_EQ(frame.size(), c.lines);
    EXPECT_THAT(frame[frame.size() - 2], ::testing::StartsWith(Visible(c.lastRow)));
    for (const auto& line : frame) {
      if (c.size.columns) {
        EXPECT_LE(Visible(line).size(), std::size_t(c.size.columns)) << line;
      }
      // A colour begun is always ended, even in a cut row.
      if (line.find("\x1b[3") != std::string::npos) {
        EXPECT_THAT(line, HasSubstr("\x1b[0m"));
      }
    }
  }
  // Cut inside the link: the colour still ends.
  WatchView narrow;
  narrow.samples = {Polled(1, 1, 2)};
  narrow.size = {24, 13};
  EXPECT_EQ(WatchTable(narrow)[2], "   1    1 \x1b[31mno \x1b[0m");
}

}  // namespace
}  // namespace dravink::cli
