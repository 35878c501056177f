#include "cli/commands/dose.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "cli/commands/outcome.h"
#include "cli/session/polling.h"
#include "commands/dispense.h"
#include "link/line_facts.h"
#include "sim/dispenser.h"

namespace dravink::cli {

namespace {

// What a single command stores in the driver ends with the process.
void SayProcessOnly(Session& s, const std::string& what, const std::string& instead) {
  s.Err() << "note: " << what
          << " is kept by this process only and ends with it; nothing was sent to the "
             "dispenser. "
          << instead << "\n";
}

std::string LinkText(uint8_t link) {
  return "link status " + std::to_string(link) + ", " + LinkMeaning(link);
}

// A code inside a sentence: "0xC0 (free)".
std::string InWords(uint8_t code) {
  const std::string text = StateText(code);
  return text.substr(0, 4) + " (" + StateWords(code) + ")";
}

// Fuelling (0xD0 to 0xD5), or started and waiting for its nozzle (0xE8 to 0xED).
bool Started(uint8_t code) {
  return link::StateClass(code) == link::kStateFuelling ||
         link::StateClass(code) == link::kStateStarted;
}

// What a request that went out should have made of the state.
struct Outcome {
  bool (*done)(uint8_t code);
  const char* didNot;    // "the dispenser did not start"
  const char* whether;   // "the dispenser started"
  std::string expected;  // after the state it shows instead
};

// A request that went out is told done only when the state polled after it
// shows it: the state goes into r (after what named adds from it, once a
// good reply brought it), and a failure says why.
int Afterwards(Session& s, Record& r, const Outcome& outcome,
               const std::function<void(std::optional<uint8_t> after)>& named = {}) {
  const uint8_t after = PolledCode(s);
  const uint8_t link = s.Link();
  if (named) named(link == link::kStatusGood ? std::optional<uint8_t>(after) : std::nullopt);
  r.Add("code", link == link::kStatusGood ? Code{after} : Code{}).Link(link);
  if (link != link::kStatusGood)
    return Failed(s, r,
                  "sent, but the state query after it got no good reply (" + LinkText(link) +
                      "), so whether " + outcome.whether + " is unknown",
                  kExitLink);
  if (!outcome.done(after))
    return Failed(s, r,
                  std::string("sent, but ") + outcome.didNot + ": its state after it is " +
                      InWords(after) + outcome.expected,
                  kExitFailed);
  Print(r, s.Config().json, s.Out());
  return kExitOk;
}

// The nozzle a state code names: a started or fuelling dispenser's is its
// dose's. None when the class carries none.
std::optional<int64_t> NamedNozzle(uint8_t code) {
  const uint8_t nozzle = link::StateNozzle(code);
  if (nozzle == 0 || link::StateClass(code) == link::kStateFree ||
      link::StateClass(code) == link::kStateDoseTaken)
    return std::nullopt;
  return nozzle;
}

}  // namespace

std::string NotAnAmount(const std::string& text, AmountKind kind) {
  const bool price = kind == AmountKind::kPrice;
  const std::string what = std::string(price                         ? "price "
                                       : kind == AmountKind::kVolume ? "volume "
                                                                     : "money ") +
                           text;
  // strtod would take "0x10" and "1e1" too: money is written in decimals.
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  const std::size_t point = text.find('.', sign);
  const std::string whole = text.substr(sign, point == std::string::npos ? point : point - sign);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const auto digits = [](const std::string& t) {
    return t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty()))
    return what + " is not written in decimals (digits, a point and up to two decimals)";
  const std::size_t last = fraction.find_last_not_of('0');  // trailing zeros say nothing
  const std::size_t decimals = last == std::string::npos ? 0 : last + 1;
  if (decimals > 2)
    return what + " has more than two decimals; the driver would " + (price ? "cut" : "round") +
           " it to hundredths";
  const double value = std::strtod(text.c_str(), nullptr);
  const double most = price ? kMaxPrice : kMaxAmount;
  if (!(value >= 0 && value <= most)) return what + " is outside 0.00 to " + Fixed2(most);
  return {};
}

int Price(Session& s, int32_t nozzle, double price, bool oneShot) {
  Record r{"price"};
  if (const auto refused = OtherNozzle(s, r, nozzle)) return *refused;
  s.SetPrice(nozzle, price);
  const int32_t slot = nozzle;
  r.Add("nozzle", int64_t{slot}).Add("price", Amount{s.PriceOf(slot)});
  if (oneShot) {
    char option[48];
    std::snprintf(option, sizeof option, "--price %d=%.2f", slot, price);
    SayProcessOnly(s, "the price",
                   std::string("Give ") + option + " with the command that uses it, or use shell.");
  }
  return Report(s, r, false);
}

int Select(Session& s, int32_t nozzle, bool oneShot) {
  const auto& c = s.Config();
  Record r{"select"};
  if (const auto refused = OtherNozzle(s, r, nozzle)) return *refused;
  s.Ops().SelectNozzle(s.Driver(), c.line, c.addr, nozzle);
  s.Selected(nozzle);
  r.Add("nozzle", int64_t{s.Selected()});
  if (oneShot)
    SayProcessOnly(s, "the selection", "Give start --nozzle N, or select and start in shell.");
  return Report(s, r, false);
}

// Sent or not, the driver says nothing: the command tells it from the code
// the driver's own gate reads, polled just before and untouched until the
// call (only a poll writes it). Taken or not shows in the state after it.
int Preset(Session& s, int32_t nozzle, std::optional<double> volume, std::optional<double> money) {
  const auto& c = s.Config();
  Record r{"preset"};
  if (const auto refused = OtherNozzle(s, r, nozzle)) return *refused;
  const int32_t slot = nozzle;
  r.Add("nozzle", int64_t{slot}).Add(volume ? "volume" : "money", Amount{volume ? volume : money});
  if (IsPriceSlot(slot) && !s.Priced(slot)) {
    r.Add("sent", false);
    return Failed(s, r,
                  "nozzle " + std::to_string(slot) +
                      " has no price, so the dose would be sold at 0.00; give one with --price " +
                      std::to_string(slot) + "=PRICE (or price " + std::to_string(slot) +
                      " PRICE in shell); nothing was sent",
                  kExitUsage);
  }
  if (IsPriceSlot(slot)) r.Add("price", Amount{s.PriceOf(slot)});

  const uint8_t before = PolledCode(s);
  if (s.Link() != link::kStatusGood) {
    r.Add("sent", false).Add("code", Code{}).Link(s.Link());
    return Failed(s, r,
                  "the state query before the preset got no good reply (" + LinkText(s.Link()) +
                      "); nothing was sent",
                  kExitLink);
  }
  if (!commands::AcceptsPreset(before)) {
    r.Add("sent", false).Add("code", Code{before}).Link(s.Link());
    return Failed(s, r,
                  "not sent: the dispenser is in state " + InWords(before) +
                      ", and the driver sends a preset only when it is free (0xC0) or has "
                      "nozzle 1 to 5 lifted (0xE1 to 0xE5)",
                  kExitFailed);
  }
  if (volume) {
    s.Ops().SetDoseVolume(s.Driver(), c.line, c.addr, nozzle, 0, *volume);
  } else {
    s.Ops().SetDoseMoney(s.Driver(), c.line, c.addr, nozzle, 0, *money);
  }
  s.Selected(nozzle);  // as the driver does when it sends the dose
  r.Add("sent", true);
  return Afterwards(s, r,
                    {[](uint8_t code) { return code == link::kStateDoseTaken; },
                     "the dispenser did not take the dose", "the dispenser took the dose",
                     ", not " + InWords(link::kStateDoseTaken)});
}

// The G request carries no nozzle: the dispenser starts the dose it took,
// on the dose's nozzle, whatever the driver selected. The record names the
// nozzle the state after it names, and warns when --nozzle named another.
int Start(Session& s, std::optional<int32_t> nozzle) {
  const auto& c = s.Config();
  Record r{"start"};
  if (nozzle)
    if (const auto refused = OtherNozzle(s, r, *nozzle)) return *refused;
  // Without a nozzle the one already selected stays selected.
  const int32_t n = nozzle.value_or(s.Selected());
  s.Ops().Start(s.Driver(), c.line, c.addr, n, false);
  s.Selected(n);
  if (!nozzle && s.Selected() != n)
    s.Err() << "note: start named no nozzle, and the driver took nozzle " << s.Selected()
            << ": the larger of address " << c.addr << " and the nozzle selected before ("
            << (n ? std::to_string(n) : std::string("none")) << ")\n";
  const auto named = [&](std::optional<uint8_t> after) {
    const std::optional<int64_t> dose = after ? NamedNozzle(*after) : std::nullopt;
    r.Add("nozzle", Count{dose});
    if (!nozzle || !dose || *dose == *nozzle || !Started(*after)) return;
    const std::string warning = "--nozzle " + std::to_string(*nozzle) +
                                " was named, but the dose is on nozzle " + std::to_string(*dose) +
                                ": the start request carries no nozzle, and the dispenser "
                                "started the dose it took";
    r.Add("warning", warning, false);
    s.Err() << "start: warning: " << warning << "\n";
  };
  if (s.Link() != link::kStatusGood) {
    named(std::nullopt);
    return Report(s, r);
  }
  return Afterwards(s, r,
                    {Started, "the dispenser did not start", "the dispenser started",
                     ", neither fuelling nor waiting for a nozzle: a start needs a dose the "
                     "dispenser took (preset)"},
                    named);
}

int Stop(Session& s) {
  s.Ops().Stop(s.Driver(), s.Config().line, s.Config().addr, true);
  Record r{"stop"};
  if (s.Link() != link::kStatusGood) return Report(s, r);
  return Afterwards(s, r,
                    {[](uint8_t code) { return !Started(code) && code != link::kStateDoseTaken; },
                     "the dispenser did not stop", "the dispenser stopped",
                     ", which still fuels or holds a dose"});
}

int Nozzle(Session& s, int32_t nozzle, bool lift) {
  sim::Dispenser* dispenser = s.Simulated();
  Record r{lift ? "lift" : "hang"};
  if (!dispenser) return Failed(s, r, "only on the built-in simulator", kExitUsage);
  const bool done = lift ? dispenser->Lift(static_cast<uint8_t>(nozzle))
                         : dispenser->Hang(static_cast<uint8_t>(nozzle));
  r.Add("nozzle", int64_t{nozzle}).Add("done", done);
  Print(r, s.Config().json, s.Out());
  return done ? kExitOk : kExitFailed;
}

}  // namespace dravink::cli
