#include "cli/commands/readings.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "cli/commands/outcome.h"
#include "cli/session/polling.h"
#include "commands/request.h"
#include "link/line_facts.h"

namespace dravink::cli {

int State(Session& s) {
  const TrkState state = PollState(s);
  Record r{"state"};
  AddState(r, state, s.Link());
  return Report(s, r);
}

namespace {

// The money an R reply carried, as hundredths; none when reply is no R reply.
std::optional<int32_t> SentMoney(const std::string& reply) {
  commands::Buffer buffer{};
  if (reply.size() != link::ReplyLength('R') || reply[link::reply::kLetter] != 'R')
    return std::nullopt;
  std::copy(reply.begin(), reply.end(), buffer.begin());
  int32_t hundredths;
  if (!commands::DecodeField(buffer, link::reply::kCounterRead, hundredths)) return std::nullopt;
  return hundredths;
}

}  // namespace

// The running figures as the driver gives them, which a host sees: the
// state first, so that the driver's cap on the money takes the price of the
// nozzle that fuels; the dispenser's own money beside it when the cap
// changed it.
int Counters(Session& s, bool result) {
  const auto& c = s.Config();
  Record r{result ? "result" : "current"};
  const TrkState state = PollState(s);
  double volume = 0, money = 0;
  const int32_t receive = c.line + 1;
  if (s.Link() == link::kStatusGood) {
    if (SelectFuelling(s, c.line, c.addr, state)) s.Selected(state.StateNozzle);
    s.ForgetReply(receive);
    if (result)
      s.Ops().ReadResult(s.Driver(), c.line, c.addr, volume, money);
    else
      volume = s.Ops().ReadCurrent(s.Driver(), c.line, c.addr, money);
  }
  const uint8_t link = s.Link();
  r.Add("volume", Reading(link, volume)).Add("money", Reading(link, money));
  const std::optional<int32_t> sent =
      link == link::kStatusGood ? SentMoney(s.LastReply(receive)) : std::nullopt;
  if (sent && *sent != std::llround(money * 100)) {
    r.Add("dispenser_money", Amount{*sent / 100.0});
    s.Err() << "note: the driver capped the money at the price times the volume read an "
               "exchange earlier ("
            << Fixed2(s.PriceOf(s.Selected())) << " x " << Fixed2(volume) << "); the dispenser's"
            << " R reply said " << Fixed2(*sent / 100.0) << "\n";
  }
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
