// `dravink demo`: a whole fuelling on the built-in simulator, step by step,
// through the driver's operations as a host would call them.
#include "cli/commands/demo.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/commands/outcome.h"
#include "cli/output/records.h"
#include "cli/session/polling.h"
#include "cli/system/system.h"
#include "commands/request.h"
#include "link/line_facts.h"
#include "sim/dispenser.h"

namespace dravink::cli {

namespace {

using namespace std::chrono_literals;

constexpr int32_t kNozzle = 2;
constexpr int32_t kDemoFlow = 6000;  // 60 L/min, hundredths: ten litres in ten seconds
constexpr double kLitres = 10.0;
// Entry n - 1 is the price of slot n, and Run stores three of them, so the array and that loop
// change together.
constexpr double kDefaultPrices[] = {52.30, 56.80, 61.40};

// After an operation on the line the steps look at the session's link status, and the first bad
// one ends the run through Failed. The session and its settings are held by reference and must
// outlive the object.
class Demo {
 public:
  explicit Demo(Session& s) : s_(s), c_(s.Config()), text_(!c_.json) {}

  int Run(sim::Dispenser& dispenser) {
    Say("Dravink demo: a whole fuelling on the built-in simulator, line " +
        std::to_string(c_.line) + ", address " + std::to_string(c_.addr) + ".");
    // A single price given by the user keeps all three defaults out.
    if (c_.prices.empty()) {
      for (int32_t n = 1; n <= 3; ++n) s_.SetPrice(n, kDefaultPrices[n - 1]);
    }
    // Price and totalizer are read by this slot, while lift, preset and start take kNozzle itself.
    const int32_t slot = commands::SelectedNozzle(c_.addr, kNozzle);
    price_ = s_.PriceOf(slot);
    Say("Prices stored in the driver; nozzle " + std::to_string(slot) + " sells at " +
        Money(price_) + " a litre.");

    if (!State("the dispenser is free")) return Failed();
    // Read before the lift, so that the later difference is this fuelling alone. Total returns a
    // number even when the query failed, hence the link check after it.
    totalBefore_ = Total(slot);
    if (s_.Link() != link::kStatusGood) return Failed();

    dispenser.Lift(static_cast<uint8_t>(kNozzle));
    if (!State("the customer lifts nozzle " + std::to_string(kNozzle))) return Failed();

    Say("Preset " + Money(kLitres) + " litres on nozzle " + std::to_string(kNozzle) + ".");
    s_.Ops().SetDoseVolume(s_.Driver(), c_.line, c_.addr, kNozzle, 0, kLitres);
    if (!Good("preset")) return Failed();
    s_.Ops().Start(s_.Driver(), c_.line, c_.addr, kNozzle, false);
    if (!Good("start")) return Failed();
    Say("Started: fuelling.");

    if (!Fuel()) return Failed();

    dispenser.Hang(static_cast<uint8_t>(kNozzle));
    if (!State("the customer hangs the nozzle; the end of the fuelling is acknowledged"))
      return Failed();

    double volume = 0, money = 0;
    s_.Ops().ReadResult(s_.Driver(), c_.line, c_.addr, volume, money);
    if (!Good("result")) return Failed();
    const double totalAfter = Total(slot);
    if (s_.Link() != link::kStatusGood) return Failed();

    const sim::Fuelling truth = dispenser.LastFuelling();
    // Whole hundredths are compared because a difference of two doubles can be off in its last
    // digits: 9.9999999 still becomes 1000.
    const bool matches = Cents(volume) == truth.volume && Cents(money) == truth.money &&
                         Cents(totalAfter - totalBefore_) == truth.volume;
    Record summary{"summary"};
    summary.Add("volume", Amount{volume})
        .Add("money", Amount{money})
        .Add("price", Amount{price_})
        .Add("total_before", Amount{totalBefore_})
        .Add("total_after", Amount{totalAfter})
        .Add("matches_simulator", matches);
    if (text_) {
      char text[512];
      std::snprintf(text, sizeof text,
                    "\nSummary\n  dispensed    %10s L\n  to pay       %10s\n"
                    "  price        %10s a litre\n  totalizer    %10s -> %s L\n"
                    "  the figures %s the simulator's.\n",
                    Money(volume).c_str(), Money(money).c_str(), Money(price_).c_str(),
                    Money(totalBefore_).c_str(), Money(totalAfter).c_str(),
                    matches ? "match" : "DO NOT match");
      s_.Out() << text;
    } else {
      Print(summary, true, s_.Out());
    }
    // A mismatch on a good line gives kExitFailed; line trouble has already returned kExitLink.
    return matches ? kExitOk : kExitFailed;
  }

 private:
  // Rounds half away from zero, where the cast alone would cut: 52.299999 gives 5229.9999 + 0.5,
  // so 5230, and -1.236 gives -123.6 - 0.5, so -124.
  static int64_t Cents(double v) { return static_cast<int64_t>(v * 100 + (v < 0 ? -0.5 : 0.5)); }
  static std::string Money(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
  }
  void Say(const std::string& line) {
    if (text_) s_.Out() << line << "\n" << std::flush;
  }
  // Reads the link status at the moment of the call, so no other driver call may come between the
  // failure and this one. The cli:: is needed because this member hides the function of the same
  // name.
  int Failed() {
    return cli::Failed(s_, Record{"demo"},
                       "the line answered with link status " + std::to_string(s_.Link()) + " (" +
                           LinkMeaning(s_.Link()) + ")",
                       kExitLink);
  }
  // With JSON it also prints a record named after the step, good or bad, so a call has an effect
  // even when its result is dropped.
  bool Good(const char* what) {
    if (!text_) {
      Record r{what};
      r.Link(s_.Link());
      Print(r, true, s_.Out());
    }
    return s_.Link() == link::kStatusGood;
  }

  // `why` is narration: the code is shown, or "--" on a bad link, but not compared with it.
  bool State(const std::string& why) {
    TrkState state{};
    s_.Ops().GetState(s_.Driver(), state, c_.line, c_.addr, 0);
    Say("State " +
        (s_.Link() == link::kStatusGood ? StateText(static_cast<uint8_t>(state.StateCode)) : "--") +
        "  (" + why + ")");
    return Good("state");
  }

  // Good is called for its record here; the callers check the link themselves, since the return
  // value is the reading.
  double Total(int32_t nozzle) {
    double total = 0;
    uint64_t other = 0;
    s_.Ops().ReadTotal(s_.Driver(), c_.line, c_.addr, nozzle, total, other, 0, 0);
    Say("Totalizer of nozzle " + std::to_string(nozzle) + ": " + Money(total) + " L.");
    Good("total");
    return total;
  }

  // Polls and reads the running counters until the dose is reached.
  bool Fuel() {
    const bool tty = text_ && StdoutIsTerminal();
    // Ten litres within 120 s need at least 5 L/min; a slower flow ends in the message below the
    // loop.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    auto lastLine = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      const uint8_t code = PolledCode(s_);
      if (s_.Link() != link::kStatusGood) return false;
      double money = 0, volume = 0;
      if (link::IsFuelling(code)) {
        // A second exchange with its own link status, which is why the link is checked again.
        // Volume is returned, money comes back by reference.
        volume = s_.Ops().ReadCurrent(s_.Driver(), c_.line, c_.addr, money);
        if (s_.Link() != link::kStatusGood) return false;
        if (tty) {
          Bar(volume, money, "\r");
        } else if (text_ && std::chrono::steady_clock::now() - lastLine > 2s) {
          // Redirected text gets a new line about every two seconds instead of one bar redrawn
          // with "\r".
          Bar(volume, money, "");
          s_.Out() << "\n";
          lastLine = std::chrono::steady_clock::now();
        } else if (!text_) {
          Record r{"current"};
          r.Add("volume", Amount{volume}).Add("money", Amount{money}).Link(s_.Link());
          Print(r, true, s_.Out());
        }
      } else if (link::StateClass(code) == link::kStateDoseEnded) {  // stopped: the dose is reached
        if (tty) s_.Out() << "\n";
        Say("The dose is reached.");
        return true;
      }
      std::this_thread::sleep_for(250ms);
    }
    s_.Err() << "demo: the fuelling did not end in time\n";
    return false;
  }

  // The ratio is capped at 1.0 so that the count of dots cannot go negative, which std::string
  // would take as a huge length. 3.70 L gives 30 * 0.37 = 11.1, so 11 '#' and 19 '.'.
  void Bar(double volume, double money, const char* lead) {
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(kWidth * std::min(volume / kLitres, 1.0));
    s_.Out() << lead << "  [" << std::string(filled, '#') << std::string(kWidth - filled, '.')
             << "] " << Money(volume) << " / " << Money(kLitres) << " L   " << Money(money)
             << std::flush;
  }

  Session& s_;
  const Settings& c_;
  const bool text_;
  double price_ = 0;
  double totalBefore_ = 0;
};

}  // namespace

int RunDemo(Session& session) {
  sim::Dispenser* dispenser = session.Simulated();
  if (dispenser == nullptr) {
    session.Err() << "demo: runs on the built-in simulator; leave out --device\n";
    return kExitUsage;
  }
  if (session.Config().flow == 0) dispenser->SetFlow(kDemoFlow);
  // The Demo is built and run inside the action, so an error thrown in a step reaches RunReported.
  return RunReported(session, "demo", [dispenser](Session& s) { return Demo(s).Run(*dispenser); });
}

}  // namespace dravink::cli
