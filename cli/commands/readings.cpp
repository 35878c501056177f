#include "cli/commands/readings.h"

#include "cli/commands/outcome.h"
#include "cli/session/polling.h"

namespace dravink::cli {

int State(Session& s) {
  const TrkState state = PollState(s);
  Record r{"state"};
  AddState(r, state, s.Link());
  return Report(s, r);
}

// The running figures as the dispenser sent them: the state first, so that
// the driver's cap on the money takes the price of the nozzle that fuels.
int Counters(Session& s, bool result) {
  const auto& c = s.Config();
  Record r{result ? "result" : "current"};
  const TrkState state = PollState(s);
  double volume = 0, money = 0;
  if (s.Link() == link::kStatusGood) {
    if (SelectFuelling(s, c.line, c.addr, state)) s.Selected(state.StateNozzle);
    if (result)
      s.Ops().ReadResult(s.Driver(), c.line, c.addr, volume, money);
    else
      volume = s.Ops().ReadCurrent(s.Driver(), c.line, c.addr, money);
  }
  const uint8_t link = s.Link();
  r.Add("volume", Reading(link, volume)).Add("money", Reading(link, money));
  return Report(s, r);
}

int Total(Session& s, int32_t nozzle) {
  Record r{"total"};
  if (const auto refused = OtherNozzle(s, r, nozzle)) return *refused;
  double total = 0;
  uint64_t other = 0;
  s.Ops().ReadTotal(s.Driver(), s.Config().line, s.Config().addr, nozzle, total, other, 0, 0);
  r.Add("nozzle", int64_t{nozzle}).Add("total", Reading(s.Link(), total));
  return Report(s, r);
}

}  // namespace dravink::cli
