#include "cli/session/polling.h"

#include <chrono>
#include <thread>

#include "cli/output/trace.h"
#include "cli/system/system.h"
#include "link/line_facts.h"
#include "platform/cp1251.h"

namespace dravink::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Sleeps ms in short steps; false when told to stop or Ctrl-C came meanwhile.
bool Pause(int32_t ms, const std::atomic<bool>& stop) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!stop && !Interrupted() && Clock::now() < end)
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(20), end - Clock::now()));
  return !stop && !Interrupted();
}

}  // namespace

TrkState PollState(Session& s) {
  TrkState state{};
  s.Ops().GetState(s.Driver(), state, s.Config().line, s.Config().addr, 0);
  return state;
}

// Without split nozzles GetState polls every time and tells the code as
// polled. In split mode it may answer from the stored code and tells each
// address its own view: a direct poll, whose result is the gate's code.
uint8_t PolledCode(Session& s) {
  const auto& c = s.Config();
  if (c.split) return static_cast<uint8_t>(s.Ops().PollStatus(s.Driver(), c.line, c.addr));
  return static_cast<uint8_t>(PollState(s).StateCode);
}

bool SelectFuelling(Session& s, int32_t line, int32_t addr, const TrkState& state) {
  if (s.Config().split || !link::IsFuelling(static_cast<uint8_t>(state.StateCode))) return false;
  s.Ops().SelectNozzle(s.Driver(), line, addr, state.StateNozzle);
  return true;
}

Sample PollDispenser(Session& s, int32_t line, int32_t addr) {
  Sample x;
  x.line = line;
  x.addr = addr;
  s.Ops().GetState(s.Driver(), x.state, line, addr, 0);
  x.stateLink = x.link = s.Link(line);
  // The code as GetState tells it to this address: in split mode a fuelling
  // on its nozzle is class 0xD0 with nozzle 1.
  x.fuelling =
      x.stateLink == link::kStatusGood && link::IsFuelling(static_cast<uint8_t>(x.state.StateCode));
  if (x.fuelling) {
    SelectFuelling(s, line, addr, x.state);
    x.volume = s.Ops().ReadCurrent(s.Driver(), line, addr, x.money);
    x.link = s.Link(line);
  }
  return x;
}

struct LinePollers::Line {
  int32_t number;
  std::atomic<uint64_t> polls{0};
  std::atomic<bool> done{false};
};

LinePollers::LinePollers(Session& session, int32_t interval, int32_t rounds, Sink sink)
    : session_(session),
      interval_(interval),
      rounds_(rounds),
      sink_(std::move(sink)),
      lines_(session.Config().Lines()) {
  for (const int32_t number : lines_) {
    states_.push_back(std::make_unique<Line>());
    states_.back()->number = number;
  }
  try {
    for (auto& line : states_)
      threads_.push_back(std::make_unique<Thread>([this, &line = *line] { Run(line); }));
  } catch (...) {
    stop_ = true;  // the threads already started end, and are joined
    throw;
  }
}

LinePollers::~LinePollers() {
  stop_ = true;
  threads_.clear();
}

void LinePollers::Run(Line& line) {
  FineTimerSlack();
  const std::vector<int32_t> addrs = session_.Config().Addrs(line.number);
  for (int32_t round = 0; rounds_ == 0 || round < rounds_; ++round) {
    if (round > 0 && !Pause(interval_, stop_)) break;
    for (const int32_t addr : addrs) {
      if (stop_ || Interrupted()) break;
      Sample sample;
      std::string raised;  // by the driver, UTF-8
      const std::string error = Guarded(session_, line.number, [&] {
        try {
          sample = PollDispenser(session_, line.number, addr);
        } catch (const ESerialIO& e) {
          raised = cp1251::ToUtf8(e.Message());
          throw;
        }
      });
      if (!error.empty()) {  // the port manager opens a lost device again next time
        sample = Sample{};
        sample.line = line.number;
        sample.addr = addr;
        sample.link = sample.stateLink = link::kStatusError;
        sample.cause = session_.Cause(line.number);
        // A device that failed is lost, whoever told it; the link status is
        // another exchange's story.
        const std::string fault = session_.DeviceFault(line.number);
        sample.lost = !fault.empty() || raised.empty();
        sample.error = sample.lost ? "device lost: " + (fault.empty() ? error : fault) : error;
        if (sample.lost) sample.message = raised;
      }
      sample.time = Timestamp();
      ++line.polls;
      sink_(sample);
    }
  }
  line.done = true;
}

bool LinePollers::Done() const {
  for (const auto& line : states_)
    if (!line->done) return false;
  return true;
}

uint64_t LinePollers::Polls(int32_t number) const {
  for (const auto& line : states_)
    if (line->number == number) return line->polls;
  return 0;
}

}  // namespace dravink::cli
