// The line monitor fed with tables of timed bytes: framing both ways,
// pairing, the tools' words, the flags, timing, and its two outputs.
#include "cli/commands/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "monitor_feed.h"
#include "support/scripted_port_manager.h"

namespace dravink::cli {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using testing::Framed;
using ::testing::HasSubstr;

using feed::At;
using feed::Heard_;

// Runs a monitor over a table and keeps each record it reports, in the order reported. The
// callback holds this object's address, so a Fed must stay where it was built: a copy's monitor
// would still write to the first one's list.
struct Fed {
  std::vector<Observed> seen;
  // Declared after seen, so that the list exists before the monitor can report and outlives it.
  Monitor monitor{[this](const Observed& o) { seen.push_back(o); }};

  // Plays the table in order, then moves the clock to endMs so that waits can run out. With endMs
  // left negative no time passes after the last entry, and an exchange still waiting for its reply
  // stays unreported.
  Fed& Feed(const std::vector<Heard_>& table, double endMs = -1) {
    for (const auto& h : table) monitor.Feed(h.from, At(h.ms), h.bytes);
    if (endMs >= 0) monitor.Tick(At(endMs));
    return *this;
  }
  // The trace lines of all records in one flat list. A record can give more than one line, as a
  // request with its reply does, so an index here is not an index into seen.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& o : seen)
      for (auto& l : TraceLines(o, "/dev/tx", "/dev/rx")) lines.push_back(l);
    return lines;
  }
  // The record as the monitor's JSON output prints it. A missing record throws from at() and fails
  // the test instead of reading past the end.
  std::string Json(std::size_t i) const {
    std::ostringstream out;
    Print(MonitorRecord(seen.at(i), "/dev/tx", "/dev/rx"), true, out);
    return out.str();
  }
};

// Two taps: requests are heard on one and replies on the other. Lines and Json name them /dev/tx
// and /dev/rx.
constexpr auto kTx = Heard::kRequests;
constexpr auto kRx = Heard::kReplies;

TEST(Monitor, PairsAReplyWithItsRequestAndSaysBothInTheToolsWords) {
  Fed f;
  // Latency runs from request to reply, 6.25 - 0 ms. The gap runs from that reply to the next
  // request, 40 - 6.25 = 33.75 ms.
  f.Feed({{kTx, 0, Framed("01S")},
          {kRx, 6.25, Framed("01S22")},
          {kTx, 40, Framed("01L")},
          {kRx, 45, Framed("01L5100012345")}},
         100);
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_TRUE(f.seen[0].flags.empty());
  EXPECT_EQ(f.seen[0].Link(), 1);
  EXPECT_EQ(f.seen[0].Latency(), microseconds(6250));
  EXPECT_EQ(f.seen[1].gap, microseconds(33750));  // from the end of the S reply
  EXPECT_THAT(
      f.Lines(),
      ElementsAre("2026-12-18T21:45:40.000000Z /dev/tx -> 02 30 31 53 52   state query, address 01",
                  "2026-12-18T21:45:40.006250Z /dev/rx <- 02 30 31 53 32 32 52   status 2, nozzle "
                  "2 (0xE2: nozzle 2 lifted, no dose) (latency 6.250 ms)",
                  "2026-12-18T21:45:40.040000Z /dev/tx -> 02 30 31 4C 4D   running volume, "
                  "address 01 (gap 33.750 ms)",
                  "2026-12-18T21:45:40.045000Z /dev/rx <- 02 30 31 4C 35 31 30 30 30 31 32 33 34 "
                  "35 48   volume 123.45 (latency 5.000 ms)"));
  EXPECT_THAT(f.Json(0), HasSubstr("\"addr\":1,\"letter\":\"S\",\"request\":\"02 30 31 53 52\""));
  EXPECT_THAT(f.Json(0), HasSubstr("\"latency_us\":6250"));
  // The code is the byte the trace line shows as 0xE2, here in decimal.
  EXPECT_THAT(f.Json(0), HasSubstr("\"code\":226,\"state\":\"nozzle 2 lifted, no dose\""));
  EXPECT_THAT(f.Json(0), HasSubstr("\"link\":1"));
  EXPECT_THAT(f.Json(1), HasSubstr("\"volume\":123.45"));
  EXPECT_THAT(f.Json(1), HasSubstr("\"flags\":\"\""));
}

TEST(Monitor, AReplyInPiecesIsOneReplyAndATotalInWordsToo) {
  const std::string t = Framed("01T6200001000;000500;4560");
  Fed f;
  // Ten bytes at 4 ms, the rest at 14 ms. The cut falls inside the digits before the first
  // semicolon, so the figures come out right only if the pieces are joined before the fields are
  // read. The pause of 10 ms must not end the reply.
  f.Feed({{kTx, 0, Framed("01T")}, {kRx, 4, t.substr(0, 10)}, {kRx, 14, t.substr(10)}}, 100);
  ASSERT_EQ(f.seen.size(), 1u);
  // The message is evaluated only when the check fails, that is when there is a flag to index.
  EXPECT_TRUE(f.seen[0].flags.empty()) << f.seen[0].flags[0].why;
  EXPECT_THAT(f.Json(0), HasSubstr("\"money\":10.00"));
  EXPECT_THAT(f.Json(0), HasSubstr("\"volume\":5.00"));
}

// A reply's faults, each after a state query at 0 ms; 400 ms is past the
// tools' time-out (12.5 ms on the wire + 250 ms).
struct ReplyCase {
  // Also the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::vector<Heard_> replies;
  // The letter of the request sent to address 01 at 0 ms, which also settles how long a reply the
  // monitor expects.
  char letter;
  Flag flag;
  // 1 is a reply taken, 2 no answer in time, 3 a reply rejected.
  uint8_t link;
  // A part of the flag's explanation, not the whole of it.
  const char* why;
};

// Changes one byte and leaves the check byte as it was. Offset 0 is STX, 4 the check byte of a
// bare request such as 01S, 6 that of a seven-byte state reply. The offset is not checked and must
// lie inside the frame.
std::string Spoiled(std::string frame, std::size_t at, char to) {
  frame[at] = to;
  return frame;
}

// Each case must give exactly one record with exactly one flag, so a fault may not be reported a
// second time under another name or as stray bytes.
class MonitorReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(MonitorReply, IsFlaggedOnceWithTheLinkStatusTheDriverHad) {
  const ReplyCase& c = GetParam();
  const std::string request = Framed(std::string("01") + c.letter);
  std::vector<Heard_> table{{kTx, 0, request}};
  for (const auto& r : c.replies) table.push_back(r);
  Fed f;
  // 2000 ms is well past the time-out and past the late replies, so the record has ended with any
  // late bytes counted in it.
  f.Feed(table, 2000);
  ASSERT_EQ(f.seen.size(), 1u) << f.Lines().back();
  ASSERT_EQ(f.seen[0].flags.size(), 1u);
  EXPECT_EQ(f.seen[0].flags[0].flag, c.flag);
  EXPECT_THAT(f.seen[0].flags[0].why, HasSubstr(c.why));
  EXPECT_EQ(f.seen[0].Link(), c.link);
  EXPECT_THAT(f.Lines().back(), HasSubstr(FlagName(c.flag)));
}

// The time-out of 262.5 ms decides the timed cases. Late starts at 400 ms, so it is no reply at
// all. LateHalf has three bytes at 255 ms, in time, and four at 270 ms, too late, so it is a short
// reply. Long keeps link 1 because its first seven bytes are a whole, valid frame. The two
// bad-field replies carry a correct check byte, so only their contents can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Faults, MonitorReply,
    ::testing::Values(ReplyCase{"BadCheck",
                                {{kRx, 5, Spoiled(Framed("01S10"), 6, '\xAC')}},
                                'S',
                                Flag::kBadCheck,
                                3,
                                "check byte received AC, expected 53"},
                      ReplyCase{"BadStx",
                                {{kRx, 5, Spoiled(Framed("01S10"), 0, '\x03')}},
                                'S',
                                Flag::kBadStx,
                                3,
                                "first byte 03, not STX 02"},
                      ReplyCase{"Short",
                                {{kRx, 5, Framed("01S10").substr(0, 6)}},
                                'S',
                                Flag::kShortReply,
                                3,
                                "6 of 7 bytes"},
                      ReplyCase{"Long",
                                {{kRx, 5, Framed("01S10") + "\x55"}},
                                'S',
                                Flag::kLongReply,
                                1,
                                "8 bytes, 7 expected"},
                      ReplyCase{"Silent", {}, 'S', Flag::kNoReply, 2, "no reply within 262.500 ms"},
                      ReplyCase{"Late",
                                {{kRx, 400, Framed("01S10")}},
                                'S',
                                Flag::kNoReply,
                                2,
                                "7 bytes came late, after 400.000 ms"},
                      ReplyCase{"LateHalf",
                                {{kRx, 255, Framed("01S10").substr(0, 3)},
                                 {kRx, 270, Framed("01S10").substr(3)}},
                                'S',
                                Flag::kShortReply,
                                3,
                                "3 of 7 bytes; 4 bytes came late"},
                      ReplyCase{"LettersInVolume",
                                {{kRx, 5, Framed("01L5100ABCDEF")}},
                                'L',
                                Flag::kBadField,
                                3,
                                "volume \"ABCDEF\" is not digits"},
                      ReplyCase{"NozzlePastSeven",
                                {{kRx, 5, Framed("01S29")}},
                                'S',
                                Flag::kBadField,
                                3,
                                "nozzle digit \"9\" does not fit status 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Monitor, ARequestThatBreaksTheRulesIsFlaggedAndNeedsNoReplyToEnd) {
  Fed f;
  // Six requests and no reply. The fifth is only STX and the two address digits, and the sixth
  // comes 100 ms later, so the fragment must end by itself and not run into the next frame.
  f.Feed({{kTx, 0, Framed("01X")},
          {kTx, 100, Framed("01V2;00A550;4560")},
          {kTx, 1500, Spoiled(Framed("01S"), 4, '\x50')},
          {kTx, 3000, Framed("0AS")},
          {kTx, 4500, Framed("01C").substr(0, 3)},
          {kTx, 4600, Framed("01Cs")}},
         9000);
  ASSERT_EQ(f.seen.size(), 6u);
  EXPECT_EQ(f.seen[0].flags.at(0).why, "unknown letter 'X'");
  EXPECT_EQ(f.seen[0].Link(), 0);  // the dispenser answers nothing, the host waits for nothing
  EXPECT_EQ(f.seen[1].flags.at(0).why, "dose fields \"2;00A550;4560\" are not n;dddddd;pppp");
  EXPECT_EQ(f.seen[2].flags.at(0).why, "request check byte received 50, expected 52");
  EXPECT_EQ(f.seen[3].flags.at(0).why, "address \"0A\" is not two digits");
  EXPECT_EQ(f.seen[4].flags.at(0).why, "cut short: 3 bytes");
  // \x73 is the letter s that the last request carries as its nozzle.
  EXPECT_EQ(f.seen[5].flags.at(0).why, "nozzle \"\x73\" is not a digit");
  // Bad-check belongs to the third record and to no other. The loop goes by reference so that the
  // addresses can be compared.
  for (const auto& o : f.seen) EXPECT_EQ(o.flags.at(0).flag == Flag::kBadCheck, &o == &f.seen[2]);
  EXPECT_THAT(f.Lines()[0], HasSubstr("request 'X', address 01; bad-request: unknown letter 'X'"));
}

TEST(Monitor, BytesNoRequestAskedForAreFlaggedApart) {
  Fed f;
  // The stray bytes need their length given, since the second is a zero that would end a plain C
  // string. The last reply comes 95 ms after the one that answered the request, so it makes a
  // record of its own, unlike an extra byte that arrives together with its reply.
  f.Feed({{kRx, 0, Framed("01S10")},
          {kTx, 100, std::string("\xFF\x00", 2)},
          {kTx, 200, Framed("01S")},
          {kRx, 205, Framed("01S10")},
          {kRx, 300, Framed("01S10")}},
         1000);
  ASSERT_EQ(f.seen.size(), 4u);
  EXPECT_EQ(f.seen[0].flags.at(0).flag, Flag::kReplyWithoutRequest);
  EXPECT_EQ(f.seen[1].flags.at(0).flag, Flag::kBetweenFrames);
  EXPECT_TRUE(f.seen[2].flags.empty());
  EXPECT_EQ(f.seen[3].flags.at(0).flag,
            Flag::kReplyWithoutRequest);  // past the quiet: a second one
  EXPECT_THAT(f.Lines()[0],
              ::testing::EndsWith("/dev/rx <- 02 30 31 53 31 30 53   reply-without-request; "
                                  "reply-without-request: 7 bytes"));
  // Stray bytes heard on the request side are shown in the request field.
  EXPECT_THAT(f.Json(1), HasSubstr("\"request\":\"FF 00\""));
  EXPECT_THAT(f.Json(1), HasSubstr("\"flags\":\"between-frames\""));
}

// A fuelling's exchanges, every fault among them, heard on two taps and on
// one: the same records.
TEST(Monitor, OneTapCarryingBothDirectionsFramesAsTwoDo) {
  // Ten requests. Those left without a whole reply are followed by the next request after more
  // than 262.5 ms: 280 ms after the L at 1320, 300 ms after the R at 1600. The closing time of
  // 6000 ms ends the last one.
  const std::vector<Heard_> line{
      {kTx, 0, Framed("01S")},
      {kRx, 3, Framed("01S10")},
      {kTx, 20, Framed("01V2;002550;4560")},
      {kRx, 25, Framed("01V32")},
      {kTx, 1030, Framed("01S")},
      {kRx, 1033, Spoiled(Framed("01S32"), 6, 0)},
      {kTx, 1300, Framed("01G")},
      {kRx, 1303, Framed("01G52")},
      {kTx, 1320, Framed("01L")},
      {kRx, 1330, Framed("01L5200000123").substr(0, 14)},
      {kTx, 1600, Framed("01R")},
      {kTx, 1900, Framed("01S")},
      {kRx, 1905, Framed("01S92")},
      {kTx, 1920, Framed("01N")},
      {kRx, 1925, Framed("01N10")},
      {kTx, 3300, Framed("01T")},
      {kRx, 3310, Framed("01T9200001000;000500;4560")},
      {kTx, 3400, Framed("01S")},  // silent
  };
  Fed two, one;
  two.Feed(line, 6000);
  // The same bytes at the same times with the direction taken away, so the monitor has to tell
  // requests from replies by itself.
  std::vector<Heard_> both = line;
  for (auto& h : both) h.from = Heard::kBoth;
  one.Feed(both, 6000);
  std::vector<std::string> flags;
  for (const auto& o : two.seen) flags.push_back(o.flags.empty() ? "" : FlagName(o.flags[0].flag));
  EXPECT_THAT(flags, ElementsAre("", "", "bad-check", "", "short-reply", "no-reply", "", "", "",
                                 "no-reply"));
  // The loop below indexes both lists, so a difference in length has to stop the test here.
  ASSERT_EQ(one.seen.size(), two.seen.size());
  for (std::size_t i = 0; i < one.seen.size(); ++i) {
    EXPECT_EQ(one.seen[i].request, two.seen[i].request) << i;
    EXPECT_EQ(one.seen[i].reply, two.seen[i].reply) << i;
    EXPECT_EQ(one.seen[i].Link(), two.seen[i].Link()) << i;
  }
}

TEST(Monitor, OnOneTapARequestBeforeTheTimeOutEndsTheExchangeBeforeIt) {
  Fed f;
  // The second request comes at 200 ms, before the 262.5 ms are up. It must close the first
  // exchange as unanswered and not be taken for its reply, and the reply at 205 ms must go to the
  // second.
  f.Feed({{Heard::kBoth, 0, Framed("01R")},
          {Heard::kBoth, 200, Framed("01S")},
          {Heard::kBoth, 205, Framed("01S10")}},
         1000);
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_TRUE(f.seen[0].Has(Flag::kNoReply));
  EXPECT_EQ(f.seen[1].request, Framed("01S"));
  EXPECT_EQ(f.seen[1].reply, Framed("01S10"));
  EXPECT_TRUE(f.seen[1].flags.empty());
}

TEST(Monitor, FinishGivesWhatIsPendingAsItStands) {
  Fed f;
  // No end time is given, so only Finish can end this exchange.
  f.Feed({{kTx, 0, Framed("01S")}});
  EXPECT_TRUE(f.seen.empty());  // its time-out has not passed
  f.monitor.Finish();
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_TRUE(f.seen[0].Has(Flag::kNoReply));
}

// Both taps read in one wake-up that holds more than one frame each way: the
// bytes are put back in the line's order.
TEST(Monitor, BothTapsHeardAtOnceArePairedInTheLinesOrder) {
  // The pointer is good only while the string lives and is unchanged. The strings passed below
  // belong to the case table, which outlives each call.
  const auto bytes = [](const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
  };
  const std::string s = Framed("01S"), l = Framed("01L");
  const std::string stateReply = Framed("01S22"), volume = Framed("01L5100012345");
  // Each case leaves one exchange open, then hands over the bytes of both taps at once. In the
  // first, the waiting S must get the seven-byte state reply and the new L the volume. In the
  // second, the L has 14 of its 15 bytes, and the state reply's first byte must not be used to
  // complete it.
  const struct {
    const char* name;
    std::vector<Heard_> before;
    double at;  // of the wake-up
    std::string requests, replies;
    // Link status, a space, then the flag's name. An exchange without a flag therefore ends in the
    // space, as in "1 ".
    std::vector<std::string> links;  // each exchange's, and its flag
  } cases[] = {
      // The reply, the next request and its reply: within the time-out.
      {"InTime", {{kTx, 0, s}}, 30, l, stateReply + volume, {"1 ", "1 "}},
      // Part of a reply, then after the time-out the next request and its
      // reply: the host gave up on the rest.
      {"AfterTheTimeOut",
       {{kTx, 0, l}, {kRx, 5, volume.substr(0, 14)}},
       1500,
       s,
       stateReply,
       {"3 short-reply", "1 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fed f;
    f.Feed(c.before);
    // Both buffers carry the same time, so times cannot order them. Only the frames and the
    // exchange still open can.
    f.monitor.FeedBoth(At(c.at), bytes(c.requests), c.requests.size(), bytes(c.replies),
                       c.replies.size());
    // 100 ms is less than the time-out, so the last exchange must have ended on its whole reply
    // and not by waiting.
    f.monitor.Tick(At(c.at + 100));
    std::vector<std::string> links;
    for (const Observed& o : f.seen)
      links.push_back(std::to_string(o.Link()) + " " +
                      (o.flags.empty() ? "" : FlagName(o.flags[0].flag)));
    EXPECT_THAT(links, ::testing::ElementsAreArray(c.links)) << ::testing::PrintToString(f.Lines());
  }
}

// Two addresses polled for two seconds: address 1 every 200 ms, and once for
// its volume; address 3 in between, once silent and once with a bad check
// byte. The table has a row for each, as watch draws it, with the counts.
TEST(MonitorTable, ARowPerAddressWithItsLastStateFiguresRateAndFaults) {
  std::vector<Heard_> table;
  // Address 1 gets eleven state queries, at 0 to 2000 ms. Address 3 gets ten, at 100 to 1900 ms,
  // as the loop breaks before an eleventh.
  for (int k = 0; k <= 10; ++k) {
    table.push_back({kTx, k * 200.0, Framed("01S")});
    table.push_back({kRx, k * 200.0 + 5, Framed("01S22")});
    if (k == 0) {
      table.push_back({kTx, 50, Framed("01L")});
      table.push_back({kRx, 55, Framed("01L5100012345")});
    }
    if (k == 10) break;
    table.push_back({kTx, k * 200.0 + 100, Framed("03S")});
    if (k == 3) continue;  // silent: the next request ends the wait
    table.push_back(
        {kRx, k * 200.0 + 105, k == 5 ? Spoiled(Framed("03S10"), 6, 'x') : Framed("03S10")});
  }
  MonitorTable book;
  // The table is filled record by record as exchanges end, so it must be declared before the
  // monitor that refers to it.
  Monitor monitor([&](const Observed& o) { book.Add(o); });
  for (const auto& h : table) monitor.Feed(h.from, At(h.ms), h.bytes);
  monitor.Tick(At(2100));
  // The view is taken for 2000 ms, not for the time of the last tick, which makes the span for
  // address 1 exactly two seconds.
  WatchView view = book.View(At(2000));
  ASSERT_EQ(view.tallies.size(), 2u);
  // Eleven state queries and the one for the volume. Unanswered and rejected polls count too, as
  // the ten of address 3 below show.
  EXPECT_DOUBLE_EQ(view.tallies[0].rate, 6.0);       // 12 polls in 2 s
  EXPECT_DOUBLE_EQ(view.tallies[1].rate, 10 / 1.9);  // since it was first heard
  // The title is the caller's to set. Colour is off so that the rows compare as plain text. The
  // line's total is 22 polls in 2 s, 11.0, and not the sum of the two rates, 6.0 + 5.3, because
  // address 3 was first heard 100 ms later.
  view.title = "dravink monitor: 2 addresses on /dev/tx and /dev/rx; Ctrl-C ends";
  view.colour = false;
  EXPECT_THAT(
      WatchTable(view),
      ElementsAre(
          "dravink monitor: 2 addresses on /dev/tx and /dev/rx; Ctrl-C ends",
          "line addr link           noz   volume     money  polls/s  miss   rej  state",
          "   1    1 good             2   123.45      0.00      6.0     0     0  nozzle 2 lifted, "
          "no dose (0xE2)",
          "   1    3 good                                       5.3     1     1  free (0xC0)",
          "polls/s  line 1: 11.0"));
  // Before a second has been heard the rates are unknown.
  EXPECT_EQ(book.View(At(500)).tallies[0].rate, -1);
}

}  // namespace
}  // namespace dravink::cli
