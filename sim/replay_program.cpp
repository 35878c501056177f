#include "sim/replay_program.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include "ports/line.h"
#include "sim/bus.h"
#include "sim/protocol.h"
#include "sim/replay.h"

namespace dravink::sim {

namespace {

using ports::Line;
using ports::LineEvents;
using ports::Wait;

using Steady = std::chrono::steady_clock;

// Flushed line by line, so a script reading through a pipe gets the device path at once.
void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// After the last recorded reply, a driver that asks for more is still heard
// this long before the replay ends.
constexpr auto kLinger = std::chrono::milliseconds(500);
// Caps each wait, so that the partial-frame and linger checks still run on a silent line.
constexpr auto kIdleWait = std::chrono::milliseconds(50);
// A frame is sent in one go; a part left after a pause is garbage.
constexpr auto kPartial = std::chrono::milliseconds(100);

// Replies queue in request order and only the front one is examined, so a reply due earlier still
// waits behind its predecessor.
struct Due {
  Steady::time_point at;
  std::string bytes;
};

}  // namespace

int RunReplay(ReplayOptions o) {
  std::ifstream in(o.file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "dravink-sim: %s: cannot read the recording\n", o.file.c_str());
    return 2;
  }
  ReplayPlayer player(ParseRecording(text.str()), o.timing);
  if (player.Size() == 0) {
    std::fprintf(stderr, "dravink-sim: %s: no request in the recording\n", o.file.c_str());
    return 2;
  }
  std::string error;
  std::unique_ptr<Line> line = Line::Open(o.device, o.ownPty, error);
  if (!line) {
    std::fprintf(stderr, "dravink-sim: %s\n", error.c_str());
    return 1;
  }
  if (o.ownPty) Say(o.device);  // alone on its line, for a script to read
  Say("replaying " + o.file + " on " + o.device + " at 9600 8N1: " + std::to_string(player.Size()) +
      " exchanges" + (o.timing ? ", with the recorded timing" : "") + ". Type quit to end.");

  const std::vector<Line*> lines{line.get()};
  std::vector<LineEvents> events;
  FrameReader reader;
  std::deque<Due> replies;
  std::string input;
  auto last = Steady::now();  // the last byte in or out
  std::string ended = "played out";
  const auto serve = [&](bool frame, Steady::time_point now) {
    for (; frame; frame = reader.Next()) {
      const std::string request(reinterpret_cast<const char*>(reader.Frame()),
                                reader.FrameLength());
      const std::size_t differed = player.Differences().size();
      const ReplayPlayer::Reply reply = player.Take(request);
      if (player.Differences().size() > differed) Say("differs: " + player.Differences().back());
      if (o.verbose)
        Say("<- " + HexBytes(request) + "   -> " +
            (reply.bytes.empty() ? std::string("nothing") : HexBytes(reply.bytes)));
      if (reply.bytes.empty()) continue;
      auto at = now + reply.after;
      if (!o.timing && o.wireTime) at += WireTime(request.size() + reply.bytes.size());
      replies.push_back({at, reply.bytes});
    }
  };
  for (;;) {
    auto now = Steady::now();
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kIdleWait);
    if (!replies.empty()) wait = std::min(wait, std::max(replies.front().at - now, wait.zero()));
    input += Wait(lines, events, wait);
    now = Steady::now();
    const LineEvents& got = events[0];
    if (got.device == LineEvents::Device::kHungUp) {
      ended = "the peer hung up";
      break;
    }
    if (got.device == LineEvents::Device::kFailed) {
      std::fprintf(stderr, "dravink-sim: %s: %s\n", o.device.c_str(), got.reason.c_str());
      return 1;
    }
    for (std::size_t b = 0; b < got.count; ++b) serve(reader.Push(got.bytes[b]), now);
    if (got.count) last = now;
    if (reader.Partial() && now - last > kPartial) serve(reader.Flush(), now);
    while (!replies.empty() && replies.front().at <= Steady::now()) {
      const std::string& bytes = replies.front().bytes;
      if (!line->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        Say("write to the device failed");
      replies.pop_front();
      last = Steady::now();
    }
    if (input.find("quit") != std::string::npos) {
      ended = "quit";
      break;
    }
    if (player.Exhausted() && replies.empty() && Steady::now() - last > kLinger) break;
  }
  const std::size_t played = player.Played();
  player.Finish();
  const auto& differences = player.Differences();
  // Counted in requests, as the lines below list them.
  std::string kinds;
  const auto count = [&](std::size_t n, const char* what) {
    if (n) kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + what;
  };
  count(player.Mismatched(), " differed");
  count(player.Missing(), " never came");
  count(player.Beyond(), " beyond the recording");
  Say("replay " + ended + ": " + std::to_string(played) + " of " + std::to_string(player.Size()) +
      " exchanges played" +
      (differences.empty() ? std::string(", every request as recorded") : "; " + kinds + ":"));
  for (const std::string& d : differences) Say("  " + d);
  return differences.empty() ? 0 : 1;
}

}  // namespace dravink::sim
