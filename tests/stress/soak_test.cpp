// The soak: the real programs on a pseudo-terminal line, `dravink shell` over
// the termios port manager against `dravink-sim --auto` with random line
// faults, through whole fuellings one after another. After each, every figure
// dravink printed with link status 1 is compared with the simulator's own
// account (its `status` line). Bounded in time: DRAVINK_SOAK_SECONDS (40 by
// default; longer by hand), with DRAVINK_SOAK_SEED and DRAVINK_SOAK_PERMILLE.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "env_number.h"
#include "process.h"
#include "pty_link.h"
#include "sim/faults.h"

namespace dravink::stress {
namespace {

using testing::Background;
using testing::PtyLink;

constexpr int kCommandTimeoutMs = 20000;  // against a hang, far above any command
constexpr int kTries = 40;                // per step, against a line that never recovers

// Hundredths from "12.34".
int64_t Cents(const std::string& text) {
  return std::llround(std::stod(text) * 100);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What dravink-sim says of its dispenser at address 01.
struct Truth {
  uint8_t nozzle = 0;
  int64_t volume = 0, money = 0;
  std::array<int64_t, 6> totals{};
};

std::optional<Truth> ParseStatus(const std::string& line) {
  static const std::regex fuelling(R"(fuelling on nozzle (\d): ([\d.]+) L, money ([\d.]+))");
  static const std::regex totals(R"(totals ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+))");
  std::smatch f, t;
  if (!std::regex_search(line, f, fuelling) || !std::regex_search(line, t, totals))
    return std::nullopt;
  Truth truth;
  truth.nozzle = static_cast<uint8_t>(std::stoi(f[1]));
  truth.volume = Cents(f[2]);
  truth.money = Cents(f[3]);
  for (std::size_t i = 0; i < truth.totals.size(); ++i) truth.totals[i] = Cents(t[i + 1]);
  return truth;
}

struct Figures {
  int fuellings = 0, faults = 0, failures = 0, corruptions = 0, compared = 0;
};

class Soak {
 public:
  Soak(uint64_t seed, uint32_t perMille) {
    sim_ = std::make_unique<Background>(
        DRAVINK_SIM_PROGRAM,
        std::vector<std::string>{"--device", link_.DispenserPath(), "--auto", "--flow", "600"});
    Expect(sim_->Through("Type help", kCommandTimeoutMs), "dravink-sim serving");
    sim_->Send("fault random " + std::to_string(seed) + " " + std::to_string(perMille));
    Expect(sim_->Through("random faults in", kCommandTimeoutMs), "the random faults set");
    std::vector<std::string> args = {"--device", "1=" + link_.HostPath()};
    for (int n = 1; n <= 6; ++n) args.insert(args.end(), {"--price", Price(n)});
    args.push_back("shell");
    host_ = std::make_unique<Background>(DRAVINK_PROGRAM, args);
  }

  bool Stuck() const { return !stuck_.empty(); }
  const std::string& StuckAt() const { return stuck_; }
  const Figures& Result() const { return figures_; }

  // One whole fuelling: free, preset, start, run to the dose, acknowledge,
  // read the result and the totalizer, compare with the simulator.
  void Fuelling(int nozzle, bool byMoney, int64_t amount) {
    const std::string dose = (byMoney ? " --money " : " --volume ") + std::to_string(amount / 100) +
                             "." + Two(amount % 100);
    said_.clear();
    // The dispenser acts on a request whose reply is lost: the simulator's
    // own account tells whether a step was taken.
    for (int i = 0; i < kTries && !SimSaid("accepted") && !Stuck(); ++i) {
      if (!Free()) return Fail("the dispenser never showed free");
      Host("preset --nozzle " + std::to_string(nozzle) + dose);
    }
    for (int i = 0; i < kTries && !SimSaid("started") && !Stuck(); ++i) Host("start");
    // Poll, with the running counters, until the fuelling is over and its
    // status "9" has been answered with N.
    std::string running;
    for (int i = 0; i < 10 * kTries && !SimSaid("N: fuelling closed") && !Stuck(); ++i)
      running += Host("watch --interval 50 --count 2");
    if (!SimSaid("N: fuelling closed")) return Fail("the fuelling was never closed");
    const std::optional<Truth> truth = SimStatus();
    if (!truth || truth->nozzle != nozzle) return Fail("no status of the fuelling");

    // Running figures never pass the fuelling's final ones.
    static const std::regex watched(R"(volume ([\d.]+)  money ([\d.]+)  link 1)");
    for (std::sregex_iterator it(running.begin(), running.end(), watched), end; it != end; ++it) {
      ++figures_.compared;
      if (Cents((*it)[1]) > truth->volume || Cents((*it)[2]) > truth->money)
        Corrupt("running " + it->str() + " beyond the final " + std::to_string(truth->volume));
    }
    static const std::regex result(R"(result:  volume ([\d.]+)  money ([\d.]+)  link 1)");
    if (!Good("result", result, [&](const std::smatch& m) {
          return Cents(m[1]) == truth->volume && Cents(m[2]) == truth->money;
        }))
      return Fail("no good result");
    static const std::regex total(R"(total:  nozzle \d  total ([\d.]+)  link 1)");
    if (!Good("total " + std::to_string(nozzle), total, [&](const std::smatch& m) {
          return Cents(m[1]) == truth->totals[static_cast<std::size_t>(nozzle - 1)];
        }))
      return Fail("no good total");
    ++figures_.fuellings;
  }

  // The faults the line met, all told.
  void Finish() {
    SimSaid("");
    sim_->Send("quit");
    host_->Send("quit");
  }

 private:
  static std::string Two(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }
  static std::string Price(int nozzle) { return std::to_string(nozzle) + "=40." + Two(nozzle * 7); }

  void Expect(const std::string& seen, const char* what) {
    if (seen.empty()) Fail(std::string("no sign of ") + what);
  }
  void Fail(const std::string& why) {
    if (stuck_.empty()) stuck_ = why + "; last host output: " + lastHost_;
  }
  void Corrupt(const std::string& what) {
    ++figures_.corruptions;
    ADD_FAILURE() << "undetected corruption: " << what;
  }

  // A command's output. A price that changes nothing marks its end: the shell
  // answers each line in turn.
  std::string Host(const std::string& command) {
    static const std::string kMarker = "price 1 40.07", kMarked = "price:  nozzle 1  price 40.07\n";
    if (Stuck()) return {};
    host_->Send(command);
    host_->Send(kMarker);
    std::string out = host_->Through(kMarked, kCommandTimeoutMs);
    if (out.empty()) {
      Fail("no answer to " + command);
      return {};
    }
    out.resize(out.size() - kMarked.size());
    figures_.failures += Count(out, "link 2 (") + Count(out, "link 3 (") + Count(out, "error: ");
    lastHost_ = command + " -> " + out;
    return out;
  }

  // Polls until dravink reports the dispenser free on a good exchange.
  bool Free() {
    for (int i = 0; i < kTries && !Stuck(); ++i)
      if (Host("state").find("code 0xC0: free  link 1") != std::string::npos) return true;
    return false;
  }

  // Whether the simulator has printed what during this fuelling. A status
  // line marks the end of what it has printed so far.
  bool SimSaid(const std::string& what) {
    if (Stuck()) return false;
    sim_->Send("status 1");
    std::string out = sim_->Through(", totals", kCommandTimeoutMs);
    const std::string rest = sim_->Through("\n", kCommandTimeoutMs);
    if (out.empty() || rest.empty()) {
      Fail("the simulator said nothing");
      return false;
    }
    const std::size_t line = out.rfind('\n') + 1;  // 0 when the status line came alone
    status_ = out.substr(line) + rest;
    out.resize(line);
    figures_.faults += Count(out, " reply: fault ");
    said_ += out;
    return !what.empty() && said_.find(what) != std::string::npos;
  }

  std::optional<Truth> SimStatus() {
    SimSaid("");
    return ParseStatus(status_);
  }

  // Repeats command until a good reading; every good one must be right.
  template <class Right>
  bool Good(const std::string& command, const std::regex& good, Right right) {
    for (int i = 0; i < kTries && !Stuck(); ++i) {
      const std::string out = Host(command);
      std::smatch m;
      if (!std::regex_search(out, m, good)) continue;
      ++figures_.compared;
      if (!right(m)) Corrupt(command + ": " + out + " against " + status_);
      return true;
    }
    return false;
  }

  PtyLink link_;
  std::unique_ptr<Background> sim_, host_;
  std::string said_;  // by the simulator during this fuelling
  std::string status_, lastHost_, stuck_;
  Figures figures_;
};

TEST(Soak, FuellingsOverAPseudoTerminalWithRandomLineFaults) {
  const uint64_t seconds = EnvNumber("DRAVINK_SOAK_SECONDS", 40);
  const uint64_t seed = EnvNumber("DRAVINK_SOAK_SEED", 1);
  const auto perMille = static_cast<uint32_t>(EnvNumber("DRAVINK_SOAK_PERMILLE", 80));
  Soak soak(seed, perMille);
  sim::Rng rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline && !soak.Stuck()) {
    const bool byMoney = rng.Below(3) == 0;
    // 1 to 15 L, or 50.00 to 600.00 of money, at 10 L a second.
    const int64_t amount = byMoney ? 5000 + rng.Below(55001) : 100 + rng.Below(1401);
    soak.Fuelling(static_cast<int>(1 + rng.Below(6)), byMoney, amount);
  }
  soak.Finish();
  const Figures& f = soak.Result();
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "soak: %llu s, seed %llu, %u per mille: fuellings checked %d, faults injected %d, "
                "failures reported %d, figures compared %d, undetected corruptions %d",
                static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(seed),
                perMille, f.fuellings, f.faults, f.failures, f.compared, f.corruptions);
  std::printf("%s\n", summary);
  ::testing::Test::RecordProperty("summary", summary);
  EXPECT_FALSE(soak.Stuck()) << soak.StuckAt();
  EXPECT_EQ(f.corruptions, 0);
  EXPECT_GT(f.fuellings, 0);
  EXPECT_GT(f.faults, 0);
  EXPECT_GT(f.failures, 0);
}

}  // namespace
}  // namespace dravink::stress
