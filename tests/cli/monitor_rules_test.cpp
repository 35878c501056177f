// The monitor's rules that the tools share: a reply of another address is
// set aside as the port managers do, the figures are read where the driver
// reads them, a late reply is told with what it was and when; and the
// monitor's run over taps of a test's own: the order it reads them in, its
// trace file's head line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/commands/monitor.h"
#include "cli/commands/monitor_command.h"
#include "monitor_feed.h"
#include "support/scripted_port_manager.h"

namespace dravink::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Framed;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using feed::At;
using Bytes = feed::Heard_;

std::vector<Observed> Fed(const std::vector<Bytes>& table, double endMs) {
  std::vector<Observed> seen;
  Monitor monitor([&](const Observed& o) { seen.push_back(o); });
  for (const auto& b : table) monitor.Feed(b.from, At(b.ms), b.bytes);
  monitor.Tick(At(endMs));
  return seen;
}

std::vector<std::string> Flags(const Observed& o) {
  std::vector<std::string> names;
  for (const Flagged& f : o.flags) names.push_back(FlagName(f.flag));
  return names;
}

std::string Json(const Observed& o) {
  std::ostringstream out;
  Print(MonitorRecord(o, "/dev/tx", "/dev/rx"), true, out);
  return out.str();
}

constexpr auto kTx = Heard::kRequests;
constexpr auto kRx = Heard::kReplies;
constexpr auto kOne = Heard::kBoth;

// The monitor tells the story the host's trace tells: 01's reply in 03's
// wait is set aside, and the wait goes on.
TEST(MonitorOtherAddress, IsSetAsideAndFlaggedAsTheHostDoes) {
  const std::string s01 = Framed("01S10"), s03 = Framed("03S22");
  const struct {
    const char* what;
    std::vector<Bytes> line;  // after 03's state query at 0 ms
    std::vector<std::string> flags;
    uint8_t link;
    std::string reply;  // the request's own
  } cases[] = {
      {"another's, then nothing", {{kRx, 100, s01}}, {"other-address", "no-reply"}, 2, ""},
      {"another's, then its own", {{kRx, 100, s01}, {kRx, 120, s03}}, {"other-address"}, 1, s03},
      {"on one tap", {{kOne, 100, s01}}, {"other-address", "no-reply"}, 2, ""},
      {"on one tap, then its own", {{kOne, 100, s01}, {kOne, 120, s03}}, {"other-address"}, 1, s03},
      // At the deadline (262.5 ms) three bytes of it had come.
      {"cut short at the deadline",
       {{kRx, 260, s01.substr(0, 3)}, {kRx, 270, s01.substr(3)}},
       {"other-address", "no-reply"},
       2,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> line = {{c.line[0].from == kOne ? kOne : kTx, 0, Framed("03S")}};
    line.insert(line.end(), c.line.begin(), c.line.end());
    const std::vector<Observed> seen = Fed(line, 3000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(Flags(seen[0]), ElementsAreArray(c.flags));
    EXPECT_EQ(seen[0].flags[0].why, "a reply of address 01 while 03 was asked, after " +
                                        std::string(c.line[0].ms == 100 ? "100" : "260") +
                                        ".000 ms");
    EXPECT_EQ(seen[0].Link(), c.link);
    EXPECT_EQ(seen[0].reply, c.reply);
    EXPECT_THAT(Json(seen[0]), HasSubstr("\"other_reply\":\"02 30 31 53 31 30 53\""));
  }
}

TEST(MonitorOtherAddress, TraceLinesNameItAsTheHostsTraceDoes) {
  const std::vector<Observed> seen =
      Fed({{kTx, 0, Framed("03S")}, {kRx, 100, Framed("01S10")}}, 3000);
  ASSERT_EQ(seen.size(), 1u);
  std::vector<std::string> lines = TraceLines(seen[0], "/dev/tx", "/dev/rx");
  EXPECT_THAT(lines,
              ElementsAre("2026-12-18T21:45:40.000000Z /dev/tx -> 02 30 33 53 50   state query, "
                          "address 03",
                          "2026-12-18T21:45:40.100000Z /dev/rx <- 02 30 31 53 31 30 53   a reply "
                          "of address 01 while 03 was asked (latency 100.000 ms); other-address",
                          "2026-12-18T21:45:40.262500Z /dev/rx <- nothing arrived (no answer); "
                          "no-reply: no reply within 262.500 ms"));
}

// N's reply is not examined: whatever comes is its reply.
TEST(MonitorOtherAddress, NsReplyIsNotExamined) {
  const std::vector<Observed> seen =
      Fed({{kTx, 0, Framed("03N")}, {kRx, 100, Framed("01N10")}}, 3000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].flags.empty());
  EXPECT_EQ(seen[0].Link(), 1);
}

// T's money is read in its last six digits, as the driver reads it.
TEST(MonitorFigures, TsMoneyIsReadWhereTheDriverReadsIt) {
  const std::vector<Observed> seen =
      Fed({{kTx, 0, Framed("01T")}, {kRx, 30, Framed("01T6212001000;000500;4560")}}, 3000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(Json(seen[0]), HasSubstr("\"money\":10.00,\"volume\":5.00"));
}

// A reply after the time-out: the line says what it was and when it came.
TEST(MonitorLate, NothingArrivedSaysWhatCameLateAndWhen) {
  const struct {
    std::string reply;
    const char* said;
  } cases[] = {
      {Framed("01S10"),
       "late: 02 30 31 53 31 30 53 (status 1, nozzle 0) at 2026-12-18T21:45:40.400000Z, 400.000 "
       "ms after the request"},
      {Framed("01S10").substr(0, 5),
       "late: 02 30 31 53 31 (rejected: 5 of 7 bytes) at 2026-12-18T21:45:40.400000Z"},
  };
  for (const auto& c : cases) {
    const std::vector<Observed> seen = Fed({{kTx, 0, Framed("01S")}, {kRx, 400, c.reply}}, 3000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_THAT(TraceLines(seen[0], "/dev/tx", "/dev/rx").back(),
                HasSubstr("<- nothing arrived (no answer)   " + std::string(c.said)));
  }
}

// Taps of a test's own: each holds what came on it until it is read; after
// each read, Then() may put more on the line (it goes on meanwhile), so that
// what a wait brings follows from the order the monitor reads in.
class ScriptTap final : public Tap {
 public:
  explicit ScriptTap(std::string name) : name(std::move(name)) {}
  std::string name;
};

struct QueuedTaps {
  TapSystem System() {
    TapSystem system;
    system.open = [](const std::string& name, std::string&) {
      return std::make_unique<ScriptTap>(name);
    };
    system.wait = [this](const std::vector<Tap*>& taps, std::vector<TapRead>& reads,
                         std::chrono::milliseconds) {
      reads.resize(taps.size());
      for (std::size_t i = 0; i < taps.size(); ++i) {
        const std::string& name = static_cast<ScriptTap*>(taps[i])->name;
        std::string& queue = queued[name];
        reads[i].kind = queue.empty() ? TapRead::Kind::kNothing : TapRead::Kind::kBytes;
        reads[i].count = queue.copy(reinterpret_cast<char*>(reads[i].bytes), sizeof reads[i].bytes);
        queue.clear();
        order.push_back(name);
        if (then) then(name, reads[i].count > 0);
      }
      if (order.size() > 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return system;
  }
  std::map<std::string, std::string> queued;  // by tap
  std::vector<std::string> order;             // the taps, as they were read
  std::function<void(const std::string& tap, bool got)> then;
};

// A request and its reply cross the line just after the first tap read has
// been read.
struct ScriptTaps : QueuedTaps {
  ScriptTaps() {
    then = [this](const std::string&, bool) {
      if (order.size() != 1) return;
      queued["tx"] += Framed("01S");
      queued["rx"] += Framed("01S22");
    };
  }
};

// The replies' tap first, whichever --tap came first: a reply read is then
// never ahead of its request, which is on the line before it.
TEST(MonitorRun, ReadsTheRepliesTapFirstSoThatNoReplyComesBeforeItsRequest) {
  for (const bool txFirst : {true, false}) {
    SCOPED_TRACE(txFirst ? "tx given first" : "rx given first");
    MonitorSettings settings;
    settings.taps = txFirst ? std::vector<std::string>{"tx=tx", "rx=rx"}
                            : std::vector<std::string>{"rx=rx", "tx=tx"};
    settings.count = 1;
    settings.timeout = 60000;  // no clock decides
    ScriptTaps taps;
    std::ostringstream out, err;
    EXPECT_EQ(RunMonitor(settings, true, false, "", "dravink monitor", out, err, taps.System()), 0);
    EXPECT_EQ(taps.order.at(0), "rx");
    EXPECT_THAT(out.str(), HasSubstr("\"request\":\"02 30 31 53 52\",\"meaning\":\"state query, "
                                     "address 01\",\"reply\":\"02 30 31 53 32 32 52\""));
    EXPECT_THAT(out.str(), HasSubstr("\"link\":1"));
    // Nothing said but that it listens.
    EXPECT_THAT(err.str(),
                MatchesRegex("monitor: listening on (rx and tx|tx and rx); Ctrl-C ends\n"));
  }
}

// Taps on a line where the host's next exchange goes by while the monitor is
// between its two reads: G's reply was not yet there when the replies' tap
// was read, but the host's next request is when the requests' tap is.
struct RacedTaps : QueuedTaps {
  RacedTaps() {
    queued["tx"] = Framed("01G");
    then = [this](const std::string& tap, bool got) {
      if (tap == "tx" && got && phase == 0) phase = 1;  // G asked
      if (tap == "rx" && phase == 1) {  // read too soon for G's reply: the host goes on
        phase = 2;
        queued["rx"] += Framed("01G52");
        queued["tx"] += Framed("01S");
        queued["rx"] += Framed("01S52");
      }
    };
  }
  int phase = 0;
};

TEST(MonitorRun, RepliesThatCameWhileTheRequestsTapWasReadAreTheirsBeforeTheNextRequest) {
  MonitorSettings settings;
  settings.taps = {"tx=tx", "rx=rx"};
  settings.count = 2;
  settings.timeout = 60000;  // no clock decides
  RacedTaps taps;
  std::ostringstream out, err;
  EXPECT_EQ(RunMonitor(settings, true, false, "", "dravink monitor", out, err, taps.System()), 0);
  std::vector<std::string> records;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 2u) << out.str();
  EXPECT_THAT(records[0], HasSubstr("\"request\":\"02 30 31 47 46\",\"meaning\":\"start, address "
                                    "01\",\"reply\":\"02 30 31 47 35 32 41\""));
  EXPECT_THAT(records[1], HasSubstr("\"request\":\"02 30 31 53 52\",\"meaning\":\"state query, "
                                    "address 01\",\"reply\":\"02 30 31 53 35 32 55\""));
  for (const std::string& r : records)
    EXPECT_THAT(r, HasSubstr("\"link\":1,\"valid\":true,\"flags\":\"\""));
}

// As the tools' trace files do, each run begins with its head line.
TEST(MonitorRun, ItsTraceFileBeginsWithTheRunsHeadLine) {
  const std::string file = ::testing::TempDir() + "monitor_head_" +
                           std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                           ".trace";
  std::remove(file.c_str());
  MonitorSettings settings;
  settings.taps = {"tx=tx", "rx=rx"};
  settings.count = 1;
  settings.timeout = 60000;
  ScriptTaps taps;
  std::ostringstream out, err;
  const std::string command = "dravink monitor --tap tx=tx --tap rx=rx --trace-file " + file;
  EXPECT_EQ(RunMonitor(settings, true, false, file, command, out, err, taps.System()), 0);
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(file.c_str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )"
                           R"(run of dravink [0-9.]+: )" +
                           std::regex_replace(command, std::regex(R"([.])"), R"(\.)") +
                           "; devices: tx=tx, rx=rx")))
      << lines[0];
  EXPECT_THAT(lines[1], HasSubstr(" tx -> 02 30 31 53 52   state query, address 01"));
  EXPECT_THAT(lines[2], HasSubstr(" rx <- 02 30 31 53 32 32 52   status 2, nozzle 2"));
}

}  // namespace
}  // namespace dravink::cli
