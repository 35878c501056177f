// The channel book's transfer over a scripted device: what it takes for the
// request's reply and what it sets aside, what it keeps for TakeLate, the
// deadlines it gives the device, the locks it holds while it uses them, and
// the pairs it refuses. No clock decides anything here: the device records
// the deadlines it is given and answers from its script at once.
#include "ports/channel_book.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/scripted_port_manager.h"

namespace dravink::ports {
namespace {

using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Framed;

// A device whose line is a string: what waits on it before a request is
// purged, the answer comes once the request is written, and a read takes
// what is there at once (all of it: done; less: the deadline passed).
struct ScriptDevice {
  platform::Mutex io;
  static constexpr bool kReopenAtOnce = false;
  std::string path;
  std::string line;                 // bytes waiting to be read
  std::string answer;               // put on the line by the next write
  ScriptDevice* replier = nullptr;  // whose line that is, when not this one's
  std::string written;
  std::vector<Clock::time_point> writeDeadlines, readDeadlines;
  std::function<void()> during;  // called as each write and read begins

  static std::map<std::string, std::shared_ptr<ScriptDevice>>& Opened() {
    static std::map<std::string, std::shared_ptr<ScriptDevice>> opened;
    return opened;
  }
  static std::shared_ptr<ScriptDevice> Open(const std::string& path, int32_t) {
    auto device = std::make_shared<ScriptDevice>();
    device->path = path;
    return Opened()[path] = device;
  }
  bool NamedBy(const std::string& name) const { return name == path; }
  Io Write(const uint8_t* bytes, std::size_t n, Clock::time_point deadline) {
    if (during) during();
    writeDeadlines.push_back(deadline);
    written.append(reinterpret_cast<const char*>(bytes), n);
    (replier ? replier : this)->line += std::exchange(answer, {});
    return Io::kDone;
  }
  Io Read(uint8_t* bytes, std::size_t n, Clock::time_point deadline, std::size_t& got) {
    if (during) during();
    readDeadlines.push_back(deadline);
    got = std::min(n, line.size());
    line.copy(reinterpret_cast<char*>(bytes), got);
    line.erase(0, got);
    return got == n ? Io::kDone : Io::kTimeout;
  }
  void Purge() { line.clear(); }
  std::string Failure(const std::string& path) const { return path + ": failed"; }
};

class ScriptBook final : public ChannelBook<std::string, ScriptDevice> {
 public:
  ScriptBook() : ChannelBook(Options{}) { ScriptDevice::Opened().clear(); }
  void Map(int32_t channel, std::string path) {
    platform::MutexGuard held(lock_);
    At(channel).path = std::move(path);
  }
  void OpenPort(int32_t channel, int32_t, int32_t speed, int32_t, int32_t, int32_t) override {
    platform::MutexGuard held(lock_);
    At(channel).opened = true;
    OpenDevice(At(channel).path, speed);
  }
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override {
    return Exchange(requests, count);
  }
  std::vector<uint8_t> TakeLate(int32_t channel, std::chrono::milliseconds listen) override {
    return Listen(channel, listen);
  }
  // Channels 1 and 2 on tx and rx, both opened.
  void Line(const std::string& tx = "line", const std::string& rx = "line") {
    Map(1, tx);
    Map(2, rx);
    OpenPort(1, 3, 9600, 64, 3, 0);
    OpenPort(2, 3, 9600, 64, 3, 0);
  }
  // The request payload's frame out on channel 1, its reply into buffer.
  int32_t Ask(const std::string& payload) {
    const std::string frame = Framed(payload);
    buffer = {};
    const uint8_t length = link::ReplyLength(payload[2]);
    const link::TransferRequest pair[2] = {
        MakeRequest(2, 2, nullptr, 0, buffer.data(), length, 2, 1),
        MakeRequest(1, 1, reinterpret_cast<const uint8_t*>(frame.data()),
                    static_cast<int32_t>(frame.size()), buffer.data(), 0, 0, 0)};
    return Transfer(pair, 2);
  }
  link::Buffer buffer{};
};

ScriptDevice& Device(const std::string& path = "line") {
  return *ScriptDevice::Opened().at(path);
}

// What the validator was handed.
struct Validated {
  std::vector<std::string> replies;
  static bool Check(void* data, uint8_t, const uint8_t* reply, int32_t, const uint8_t& received,
                    const uint8_t&) {
    static_cast<Validated*>(data)->replies.emplace_back(reinterpret_cast<const char*>(reply),
                                                        received);
    return true;
  }
};

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ChannelBook, AReplyOfAnotherAddressIsSetAsideAndTheWaitGoesOn) {
  const std::string s01 = Framed("01S10"), s02 = Framed("02S10"), s03 = Framed("03S22");
  const std::string l01 = Framed("01L5100012345"), l03 = Framed("03L5100012345");
  const struct {
    const char* what;
    std::string request;  // payload
    std::string answer;
    std::vector<std::string> validated;  // the request's reply, if any came
    std::vector<std::string> asides;
  } cases[] = {
      {"another's, then nothing", "03S", s01, {}, {s01}},
      {"another's, then its own", "03S", s01 + s03, {s03}, {s01}},
      {"two others', then nothing", "03S", s01 + s02, {}, {s01, s02}},
      // Read whole by its letter, though longer than the one asked for.
      {"another's longer reply, then its own", "03S", l01 + s03, {s03}, {l01}},
      // Its own reply's beginning came in the same read.
      {"another's shorter reply, its own at once", "03L", s01 + l03, {l03}, {s01}},
      {"what came of another's by the deadline", "03S", s01.substr(0, 3), {}, {s01.substr(0, 3)}},
      // Not examined: whatever comes is its reply.
      {"N's reply", "03N", Framed("01N10"), {Framed("01N10")}, {}},
      // No address of another: the reply, judged as it is.
      {"an address that is not digits", "03S", Framed("0AS10"), {Framed("0AS10")}, {}},
      {"no STX", "03S", "\x03" + s01.substr(1), {"\x03" + s01.substr(1)}, {}},
      {"its own", "03S", s03, {s03}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptBook book;
    book.Line();
    Validated validated;
    book.SetReplyCheck(2, {&Validated::Check, &validated});
    std::vector<std::string> asides;
    std::vector<int32_t> channels;
    book.WatchSetAside([&](int32_t channel, const std::vector<uint8_t>& reply) {
      channels.push_back(channel);
      asides.push_back(Text(reply));
    });
    Device().answer = c.answer;
    EXPECT_EQ(book.Ask(c.request), 0);
    EXPECT_EQ(Device().written, Framed(c.request));
    EXPECT_THAT(validated.replies, ElementsAreArray(c.validated));
    EXPECT_THAT(asides, ElementsAreArray(c.asides));
    EXPECT_EQ(channels, std::vector<int32_t>(c.asides.size(), 2));
    if (c.validated.empty()) {
      EXPECT_EQ(book.GetStatus(2), link::kStatusNoAnswer);
      EXPECT_EQ(book.GetError(2), kErrorTimeout);
    }
    // Not owed to an earlier exchange here: nothing kept as late.
    EXPECT_TRUE(book.TakeLate(2, std::chrono::milliseconds(0)).empty());
  }
}

// Set aside while an earlier exchange here is owed its reply: it may be that
// reply, so it is kept for TakeLate too (scan names it).
TEST(ChannelBook, AReplySetAsideWhileAnEarlierIsOwedIsKeptAsLate) {
  ScriptBook book;
  book.Line();
  EXPECT_EQ(book.Ask("01S"), 0);  // no answer: owed
  Device().answer = Framed("01S10") + Framed("02S10");
  EXPECT_EQ(book.Ask("02S"), 0);
  EXPECT_EQ(book.GetStatus(2), link::kStatusGood);
  EXPECT_EQ(Text(book.TakeLate(2, std::chrono::milliseconds(0))), Framed("01S10"));
}

// The late bytes kept are capped: a chattering line fills no memory.
TEST(ChannelBook, LateBytesAreKeptUpTo1024) {
  ScriptBook book;
  book.Line();
  EXPECT_EQ(book.Ask("01S"), 0);  // owed
  std::string chatter;
  for (int i = 0; i < 3000; ++i) chatter += static_cast<char>('a' + i % 26);
  Device().line = chatter;  // waiting when the next exchange begins
  EXPECT_EQ(book.Ask("02S"), 0);
  EXPECT_EQ(Text(book.TakeLate(2, std::chrono::milliseconds(0))), chatter.substr(0, 1024));
}

// A reply cut short is still owed its rest: that comes late, and is kept.
TEST(ChannelBook, TheRestOfAShortReplyIsOwedAsLateBytes) {
  ScriptBook book;
  book.Line();
  const std::string reply = Framed("01S10");
  Device().answer = reply.substr(0, 4);
  EXPECT_EQ(book.Ask("01S"), 0);
  EXPECT_EQ(book.GetStatus(2), link::kStatusError);
  Device().line = reply.substr(4);
  EXPECT_EQ(Text(book.TakeLate(2, std::chrono::milliseconds(0))), reply.substr(4));
}

// The reply's deadline is the send deadline plus the reply's own time on
// the wire (10 bits a byte at 9600 bit/s).
TEST(ChannelBook, TheReplyDeadlineCountsTheReplysWireTime) {
  const struct {
    const char* request;
    std::chrono::microseconds more;  // wire(frame + reply) - wire(frame), each truncated
  } cases[] = {{"01S", std::chrono::microseconds(12500 - 5208)},
               {"01L", std::chrono::microseconds(20833 - 5208)},
               {"01T", std::chrono::microseconds(33333 - 5208)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ScriptBook book;
    book.Line();
    book.Ask(c.request);
    const ScriptDevice& d = Device();
    ASSERT_EQ(d.writeDeadlines.size(), 1u);
    ASSERT_FALSE(d.readDeadlines.empty());
    EXPECT_EQ(d.readDeadlines.back() - d.writeDeadlines.front(), c.more);
  }
}

// Both devices of a pair are held while either is used, whichever has the
// higher address (the lower is always taken first, so two lines that share
// devices never deadlock).
TEST(ChannelBook, BothDevicesOfAPairAreLockedWhileInUse) {
  for (const bool txHigher : {false, true}) {
    SCOPED_TRACE(txHigher ? "the send device at the higher address" : "at the lower");
    ScriptBook book;
    book.Line("a", "b");
    ScriptDevice* tx = &Device("a");
    ScriptDevice* rx = &Device("b");
    if ((tx > rx) != txHigher) {  // the other way round: the devices stay open
      std::swap(tx, rx);
      book.Map(1, "b");
      book.Map(2, "a");
    }
    int uses = 0;
    const auto held = [&] {
      ++uses;
      // Another thread finds both taken.
      std::async(std::launch::async, [&] {
        for (ScriptDevice* d : {tx, rx}) {
          const bool free = d->io.try_lock();
          if (free) d->io.unlock();
          EXPECT_FALSE(free) << (d == tx ? "send" : "receive") << " device unlocked";
        }
      }).get();
    };
    tx->during = rx->during = held;
    tx->replier = rx;
    tx->answer = Framed("01S10");
    EXPECT_EQ(book.Ask("01S"), 0);
    EXPECT_EQ(book.GetStatus(2), link::kStatusGood);
    EXPECT_GE(uses, 2);
  }
}

// A pair is used only when both its channels were opened.
TEST(ChannelBook, APairWithAChannelNeverOpenedSendsNothing) {
  for (const int32_t opened : {1, 2}) {
    SCOPED_TRACE("only channel " + std::to_string(opened));
    ScriptBook book;
    book.Map(1, "line");
    book.Map(2, "line");
    book.OpenPort(opened, 3, 9600, 64, 3, 0);
    EXPECT_EQ(book.Ask("01S"), kErrorNotOpen);
    EXPECT_EQ(book.GetStatus(2), link::kStatusError);
    EXPECT_EQ(Device().written, "");
  }
}

}  // namespace
}  // namespace dravink::ports
