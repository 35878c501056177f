// Every letter of the protocol's table, through each part that speaks it:
// the simulator answers it in its own shape, the trace names it in its own
// words, the monitor decodes it without a flag, and its faults stay its own.
// A row the parts do not know yet fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/monitor.h"
#include "cli/output/trace.h"
#include "link/frame.h"
#include "link/line_facts.h"
#include "monitor_feed.h"
#include "sim/bus.h"
#include "sim/console.h"
#include "sim/protocol.h"
#include "support/scripted_port_manager.h"

namespace dravink::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A request of the row's own length: address 01, the letter, then its
// fields (nozzle 1, a dose of 10.00 at 45.60), padded with digits.
std::string RequestOf(const link::LetterFacts& row) {
  std::string payload = std::string("01") + row.letter;
  if (row.fields == link::RequestFields::kDose) payload += "1;001000;4560";
  if (row.fields == link::RequestFields::kNozzle) payload += "1";
  payload.resize(row.payload, '0');
  return testing::Framed(payload);
}

// The last field of a reply of this shape; none for no shape.
link::Field LastField(link::ReplyShape shape) {
  switch (shape) {
    case link::ReplyShape::kStatus:
      return link::reply::kNozzle;
    case link::ReplyShape::kCounter:
      return link::reply::kCounter;
    case link::ReplyShape::kResult:
      return link::reply::kResultPrice;
    case link::ReplyShape::kTotal:
      return link::reply::kTotal;
    case link::ReplyShape::kNone:
      break;
  }
  return {};
}

// The figures the row names.
std::vector<link::Figure> Named(const link::LetterFacts& row) {
  std::vector<link::Figure> named;
  for (const link::Figure& f : row.figures)
    if (f.quantity != link::Quantity::kNone) named.push_back(f);
  return named;
}

bool Digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string Serve(sim::Bus& bus, const std::string& frame, sim::Answer* answer = nullptr) {
  uint8_t reply[sim::kMaxReply];
  const sim::Answer a =
      bus.Serve(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), reply);
  if (answer) *answer = a;
  return std::string(reinterpret_cast<const char*>(reply), a.length);
}

// What the simulator answers: a good frame of the row's length, its head
// the request's, its fields digits where the driver reads figures.
void CheckSimulator(const link::LetterFacts& row, const std::string& reply) {
  EXPECT_NE(row.shape, link::ReplyShape::kNone) << "the row has no reply shape";
  EXPECT_EQ(LastField(row.shape).End() + 1u, row.reply) << "the shape is not the reply's length";
  ASSERT_EQ(reply.size(), row.reply) << "the simulator's reply";
  EXPECT_EQ(static_cast<uint8_t>(reply[0]), link::kStx);
  EXPECT_EQ(reply.substr(link::framed::kAddress.position, link::framed::kAddress.width), "01");
  EXPECT_EQ(reply[link::framed::kLetter], row.letter);
  const auto* bytes = reinterpret_cast<const uint8_t*>(reply.data());
  EXPECT_EQ(link::CheckByte(bytes + 1, reply.size() - 2), bytes[reply.size() - 1]);
  EXPECT_EQ(row.reads == link::ReplyReads::kFigures, !Named(row).empty())
      << "figures read and figures named go together";
  for (const link::Figure& f : Named(row)) {
    ASSERT_LT(f.field.End(), reply.size());
    EXPECT_TRUE(Digits(reply.substr(f.field.position, f.field.width)))
        << link::QuantityName(f.quantity);
  }
}

// The trace's words for the request and the reply.
void CheckTrace(const link::LetterFacts& row, const std::string& request, const std::string& reply,
                std::set<std::string>& meanings) {
  ASSERT_NE(row.meaning, nullptr) << "the row has no words, the trace says "
                                  << DescribeRequest(request);
  EXPECT_TRUE(meanings.insert(row.meaning).second) << "words of another letter: " << row.meaning;
  EXPECT_THAT(DescribeRequest(request), StartsWith(std::string(row.meaning) + ", address 01"));
  const std::string words = DescribeReply(row.letter, reply);
  switch (row.reads) {
    case link::ReplyReads::kState:
      EXPECT_THAT(words, StartsWith("status "));
      break;
    case link::ReplyReads::kNothing:
      EXPECT_EQ(words, "acknowledged");
      break;
    case link::ReplyReads::kFigures:
      for (const link::Figure& f : Named(row))
        EXPECT_THAT(words, HasSubstr(link::QuantityName(f.quantity)));
      EXPECT_THAT(words, Not(HasSubstr("not digits")));
      break;
  }
}

// The monitor pairs the two, decodes them and flags nothing.
void CheckMonitor(const link::LetterFacts& row, const std::string& request,
                  const std::string& reply) {
  std::vector<Observed> seen;
  Monitor monitor{[&seen](const Observed& o) { seen.push_back(o); }};
  monitor.Feed(Heard::kRequests, feed::At(0), request);
  monitor.Feed(Heard::kReplies, feed::At(30), reply);
  monitor.Tick(feed::At(2000));
  ASSERT_EQ(seen.size(), 1u);
  const Observed& o = seen[0];
  for (const auto& f : o.flags) ADD_FAILURE() << FlagName(f.flag) << ": " << f.why;
  EXPECT_EQ(o.reply, reply);
  EXPECT_EQ(o.Link(), link::kStatusGood);
  std::ostringstream json;
  Print(MonitorRecord(o, "/dev/tx", "/dev/rx"), true, json);
  EXPECT_THAT(json.str(),
              HasSubstr(std::string("\"meaning\":\"") + (row.meaning ? row.meaning : "")));
  for (const link::Figure& f : Named(row))
    EXPECT_THAT(json.str(), HasSubstr(std::string("\"") + link::QuantityName(f.quantity) + "\""));
}

// A fault set for the letter meets its replies and no other letter's, in
// the console's words too; letters in a field spoil digits the driver reads.
void CheckFaults(const link::LetterFacts& row) {
  sim::Command command;
  std::string error;
  ASSERT_TRUE(sim::ParseCommand(std::string("fault noanswer ") + row.letter, command, error))
      << error;
  EXPECT_EQ(command.letter, row.letter);

  sim::ManualClock clock;
  sim::Bus bus(clock);
  bus.Add(1);
  bus.SetFault({sim::FaultKind::kNoAnswer}, command.letter);
  EXPECT_EQ(bus.FaultsInForce(), std::string(1, row.letter) + " noanswer");
  for (const link::LetterFacts& other : link::kLetters) {
    sim::Answer answer;
    Serve(bus, RequestOf(other), &answer);
    EXPECT_EQ(answer.fault.kind,
              other.letter == row.letter ? sim::FaultKind::kNoAnswer : sim::FaultKind::kNone)
        << "a request " << other.letter;
  }

  const link::Field spoiled = sim::DigitField(row.letter);
  if (spoiled.width == 0) return;
  bool read = false;
  for (const link::Figure& f : Named(row))
    read = read || (spoiled.position >= f.field.position && spoiled.End() <= f.field.End());
  EXPECT_TRUE(read) << "the letters fault spoils digits no figure reads";
}

TEST(LetterRows, EachLetterIsKnownToTheSimulatorTheTraceTheMonitorAndTheFaults) {
  std::set<std::string> meanings;
  for (const link::LetterFacts& row : link::kLetters) {
    SCOPED_TRACE(std::string("letter ") + row.letter);
    sim::ManualClock clock;
    sim::Bus bus(clock);
    bus.Add(1);
    const std::string request = RequestOf(row);
    const std::string reply = Serve(bus, request);
    CheckSimulator(row, reply);
    CheckTrace(row, request, reply, meanings);
    CheckMonitor(row, request, reply);
    CheckFaults(row);
  }
}

// The simulator's fuzz seeds open with a request of each letter, in the
// table's order, each of its own length (fuzz/make_seeds.py reads the rows).
TEST(LetterRows, TheSimulatorsSeedsHoldARequestOfEachLetter) {
  std::ifstream in(DRAVINK_SEEDS "/sim_request/every_letter", std::ios::binary);
  ASSERT_TRUE(in) << "fuzz/make_seeds.py writes it";
  const std::string seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string seen, table;
  sim::FrameReader reader;
  for (const char c : seed)
    for (bool whole = reader.Push(static_cast<uint8_t>(c)); whole; whole = reader.Next())
      seen += static_cast<char>(reader.Frame()[link::framed::kLetter]);
  for (const link::LetterFacts& row : link::kLetters) table += row.letter;
  EXPECT_EQ(seen, table);
  EXPECT_FALSE(reader.Partial());
}

}  // namespace
}  // namespace dravink::cli
