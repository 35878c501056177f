// dravink report's book: trace lines of the tools and of the monitor read
// into outcomes, files merged in time order, ranges and addresses left out,
// a big recording drawn in bins within its bounds, and the summary's figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands/report.h"

namespace dravink::cli {
namespace {

using ::testing::HasSubstr;

// Two addresses of one line as the tools write them, with a reply of another
// address set aside before an exchange's own outcome.
const char* const kTools =
    "2026-12-19T06:24:16.100Z run of dravink 1.0.0.26: dravink --line 1=1,3 watch; devices: "
    "1=/dev/ttyUSB0, 2=/dev/ttyUSB0\n"
    "2026-12-19T06:24:16.100Z /dev/ttyUSB0 open channel 1 at 9600 bit/s\n"
    "2026-12-19T06:24:16.106Z /dev/ttyUSB0 -> 02 30 31 53 52   state query, address 01\n"
    "2026-12-19T06:24:16.110Z /dev/ttyUSB0 <- 02 30 31 53 32 32 52   status 2, nozzle 2\n"
    "2026-12-19T06:24:16.120Z /dev/ttyUSB0 -> 02 30 33 53 50   state query, address 03\n"
    "2026-12-19T06:24:16.383Z /dev/ttyUSB0 <- nothing arrived (no answer)\n"
    "2026-12-19T06:24:16.400Z /dev/ttyUSB0 -> 02 30 31 53 52   state query, address 01\n"
    "2026-12-19T06:24:16.402Z /dev/ttyUSB0 <- 02 30 31 53 31 30 AC   rejected: check byte "
    "received AC, expected 53\n"
    "2026-12-19T06:24:16.420Z /dev/ttyUSB0 -> 02 30 33 53 50   state query, address 03\n"
    "2026-12-19T06:24:16.423Z /dev/ttyUSB0 <- 02 30 31 53 31 30 53   a reply of address 01 "
    "while 03 was asked\n"
    "2026-12-19T06:24:16.683Z /dev/ttyUSB0 <- nothing arrived (no answer)\n";

// The monitor's lines: a rejected reply, late bytes, a reply flagged as
// another address's.
const char* const kMonitor =
    "2026-12-19T06:24:16.200000Z /dev/ttyUSB1 -> 02 30 31 53 52   state query, address 01 (gap "
    "10.412 ms)\n"
    "2026-12-19T06:24:16.206250Z /dev/ttyUSB2 <- 02 30 31 53 32 32 52   status 2, nozzle 2 "
    "(0xE2: nozzle 2 lifted, no dose) (latency 6.250 ms)\n"
    "2026-12-19T06:24:16.300000Z /dev/ttyUSB1 -> 02 30 31 53 52   state query, address 01\n"
    "2026-12-19T06:24:16.303000Z /dev/ttyUSB2 <- 02 30 31 53 31 30 AC   rejected (latency 3.000 "
    "ms); bad-check: check byte received AC, expected 53\n"
    "2026-12-19T06:24:16.500000Z /dev/ttyUSB1 -> 02 30 31 53 52   state query, address 01\n"
    "2026-12-19T06:24:16.762500Z /dev/ttyUSB2 <- nothing arrived (no answer)   late: 02 30 31 53 "
    "31 30 53; no-reply: no reply within 262.500 ms; 7 bytes came late, after 400.000 ms\n"
    "2026-12-19T06:24:17.500000Z /dev/ttyUSB1 -> 02 30 31 53 52   state query, address 01\n"
    "2026-12-19T06:24:17.504000Z /dev/ttyUSB2 <- 02 30 33 53 31 30 51   status 1, nozzle 0 "
    "(latency 4.000 ms); other-address: address 03 replied, 01 was asked\n";

ReportBook Read(ReportSettings& settings, std::vector<std::string> texts) {
  ReportBook book(settings);
  std::vector<std::istringstream> streams;
  streams.reserve(texts.size());
  std::vector<std::pair<std::string, std::istream*>> files;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    streams.emplace_back(texts[i]);
    files.emplace_back("file" + std::to_string(i), &streams.back());
  }
  std::string error;
  EXPECT_TRUE(book.Read(files, error)) << error;
  return book;
}

std::string Outcomes(const ReportBook& book) {
  std::string text;
  for (const Mark& m : book.Marks()) {
    const ReportRow& row = book.Rows()[m.row];
    text += row.device + "/" + std::to_string(row.addr) + " " +
            kOutcomeFacts[static_cast<int>(m.outcome)].name + "\n";
  }
  return text;
}

TEST(ReportBook, BothFormatsMergedInTimeOrderEachExchangeWithItsOutcome) {
  ReportSettings settings;
  const ReportBook book = Read(settings, {kTools, kMonitor});
  EXPECT_EQ(Outcomes(book),
            "/dev/ttyUSB0/1 good\n"
            "/dev/ttyUSB0/3 no-reply\n"
            "/dev/ttyUSB1/1 good\n"
            "/dev/ttyUSB1/1 rejected\n"
            "/dev/ttyUSB0/1 rejected\n"
            "/dev/ttyUSB0/3 other-address\n"
            "/dev/ttyUSB1/1 late\n"
            "/dev/ttyUSB1/1 other-address\n");
  ASSERT_EQ(book.Heads().size(), 1u);
  EXPECT_THAT(book.Heads()[0], ::testing::StartsWith("file0: run of dravink 1.0.0.26: "));
  // The hover: the outcome, both frames with their meaning, the latency.
  EXPECT_EQ(book.Marks()[2].text,
            "good\n-> 02 30 31 53 52   state query, address 01 (gap 10.412 ms)\n"
            "<- 02 30 31 53 32 32 52   status 2, nozzle 2 (0xE2: nozzle 2 lifted, no dose) "
            "(latency 6.250 ms)\nlatency 6.250 ms");
  EXPECT_EQ(book.Marks()[5].text,
            "reply from another address\n-> 02 30 33 53 50   state query, address 03\n"
            "<- 02 30 31 53 31 30 53   (set aside)\n"
            "<- a reply of address 01 while 03 was asked; nothing arrived (no answer)");
  EXPECT_EQ(book.FaultCount(), 6);
  EXPECT_EQ(book.Faults().size(), 6u);
  // The time the tools' lines give, the monitor's own figure.
  EXPECT_EQ(book.Marks()[0].latency, 4000);
  EXPECT_EQ(book.Marks()[1].latency, -1);
  EXPECT_EQ(book.Marks()[2].latency, 6250);
}

TEST(ReportBook, RangeAndAddressesLeaveTheRestOut) {
  ReportSettings settings;
  settings.from = sim::TraceTime("2026-12-19T06:24:16.110Z")->count();
  settings.to = sim::TraceTime("2026-12-19T06:24:16.420Z")->count();
  settings.addrs = {3};
  const ReportBook book = Read(settings, {kTools, kMonitor});
  EXPECT_EQ(Outcomes(book),
            "/dev/ttyUSB0/3 no-reply\n"
            "/dev/ttyUSB0/3 other-address\n");
  EXPECT_EQ(book.First(), *settings.from + 10000);
}

// ReportRow 0's states from its good S replies: a change makes a run, a repeat does
// not; a rejected reply tells no state.
TEST(ReportBook, StatesAreRunsOfTheGoodStateReplies) {
  ReportSettings settings;
  std::string text;
  const char* replies[] = {"02 30 31 53 31 30 53", "02 30 31 53 31 30 53", "02 30 31 53 32 32 52",
                           "02 30 31 53 31 30 AC", "02 30 31 53 35 32 55"};
  int second = 10;
  for (const char* reply : replies) {
    const std::string at = "2026-12-19T06:24:" + std::to_string(second++) + ".000Z d ";
    text += at + "-> 02 30 31 53 52   state query, address 01\n";
    text += at + "<- " + reply +
            (std::string(reply).ends_with("AC") ? "   rejected: check byte" : "   status") + "\n";
  }
  const ReportBook book = Read(settings, {text});
  ASSERT_EQ(book.Rows().size(), 1u);
  std::vector<int> states;
  for (const StateRun& s : book.Rows()[0].states) states.push_back(s.state);
  EXPECT_EQ(states, (std::vector<int>{0xC0, 0xE0, 0xD0}));
}

TEST(ReportBook, ABigRecordingIsDrawnInBinsWithinItsBounds) {
  ReportSettings settings;
  ReportBook book(settings);
  const int64_t start = sim::TraceTime("2026-12-19T00:00:00Z")->count();
  const int64_t n = ReportBook::kMarkLimit * 3;
  std::array<int64_t, kOutcomes> expected{};
  for (int64_t i = 0; i < n; ++i) {
    sim::RecordedExchange e;
    e.request =
        "\x02"
        "01SR";
    e.at = std::chrono::microseconds(start + i * 2'000'000);  // every 2 s: silences all along
    if (i % 7 == 0) {
      e.replyWords = "nothing arrived (no answer)";
    } else {
      e.reply =
          "\x02"
          "01S10S";
      e.latency = std::chrono::microseconds(1000 + i % 50 * 100);
      if (i % 11 == 0) e.replyWords = "rejected: check byte";
    }
    ++expected[static_cast<int>(OutcomeOf(e))];
    book.Add(e);
  }
  EXPECT_TRUE(book.Binned());
  EXPECT_TRUE(book.Marks().empty());
  ASSERT_EQ(book.Rows().size(), 1u);
  const ReportRow& row = book.Rows()[0];
  EXPECT_LE(row.bins.size(), ReportBook::kBinLimit);
  EXPECT_GT(row.bins.size(), ReportBook::kBinLimit / 2);  // as fine as the limit lets them be
  std::array<int64_t, kOutcomes> binned{};
  for (const Bin& b : row.bins)
    for (int k = 0; k < kOutcomes; ++k) binned[k] += b.counts[k];
  EXPECT_EQ(binned, expected);
  EXPECT_EQ(row.counts, expected);
  EXPECT_EQ(book.Faults().size(), ReportBook::kFaultLimit);
  EXPECT_EQ(book.FaultCount(), expected[1] + expected[2]);
  EXPECT_EQ(row.gaps.size(), ReportBook::kGapLimit);
  EXPECT_EQ(row.gapCount, n - 1);

  std::ostringstream page;
  WritePage(book, page);
  EXPECT_THAT(page.str(), HasSubstr("and " + std::to_string(book.FaultCount() - 1000) + " more"));
  EXPECT_EQ(page.str().find("class=\"mark "), std::string::npos);
  EXPECT_THAT(page.str(), HasSubstr("class=\"bin good\""));
  // Over the bins the faults listed, each as its own mark.
  std::size_t faults = 0;
  for (std::size_t at = 0; (at = page.str().find("class=\"fault-mark ", at)) != std::string::npos;
       ++at)
    ++faults;
  EXPECT_EQ(faults, ReportBook::kFaultLimit);
}

// Files put together by hand may go back in time: an exchange before the
// first is counted in the first bin, and the bins stay as fine as they were.
TEST(ReportBook, AnExchangeBeforeTheFirstCountsInTheFirstBin) {
  ReportSettings settings;
  const ReportBook book = Read(settings, {
                                             "2026-12-19T06:24:17.000Z d -> 02 30 31 53 52\n"
                                             "2026-12-19T06:24:17.004Z d <- 02 30 31 53 31 30 53\n"
                                             "2026-12-19T06:24:16.000Z d -> 02 30 31 53 52\n"
                                             "2026-12-19T06:24:16.004Z d <- 02 30 31 53 31 30 53\n",
                                         });
  ASSERT_EQ(book.Rows().size(), 1u);
  ASSERT_FALSE(book.Rows()[0].bins.empty());
  EXPECT_EQ(book.Rows()[0].bins[0].counts[0], 2u);
  EXPECT_EQ(book.Rows()[0].counts[0], 2);
  EXPECT_EQ(book.BinWidth(), 1000);
}

// Median, 95th and highest latency, and the longest silence, in the summary
// row of an address: latencies 1 to 20 ms, one each.
TEST(ReportPage, SummaryGivesTheLatencyFiguresAndTheLongestSilence) {
  ReportSettings settings;
  ReportBook book(settings);
  const int64_t start = sim::TraceTime("2026-12-19T00:00:00Z")->count();
  for (int i = 1; i <= 20; ++i) {
    sim::RecordedExchange e;
    e.request =
        "\x02"
        "07SP";
    e.device = "COM5";
    e.at = std::chrono::microseconds(start + i * 100000 + (i == 20 ? 5'000'000 : 0));
    e.reply =
        "\x02"
        "07S10S";
    e.latency = std::chrono::microseconds(i * 1000);
    book.Add(e);
  }
  std::ostringstream page;
  WritePage(book, page);
  EXPECT_THAT(
      page.str(),
      HasSubstr("<tr class=\"summary-row\"><td>COM5 addr 7</td><td>20</td><td class=\"count "
                "good-count\">20</td><td class=\"count no-reply-count\">0</td>"));
  EXPECT_THAT(page.str(),
              HasSubstr("<td>10.000 ms</td><td>19.000 ms</td><td>20.000 ms</td><td>5100.000 "
                        "ms from 2026-12-19T00:00:01.900000Z</td><td>1</td></tr>"));
}

}  // namespace
}  // namespace dravink::cli
