// Fault and load: 32 lines, several host threads on each, random operations
// against simulated dispensers whose replies meet random line faults, through
// a port manager that adds its own failures. Free operations run side by side
// as a host calls them; checked ones run alone on their line, under its lock,
// and are judged exchange by exchange against what the port manager did and
// against the simulator's figures. Bounded in time and in count.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/messages.h"
#include "driver/operation_table.h"
#include "env_number.h"
#include "injecting_port_manager.h"
#include "sim/sim_port_manager.h"
#include "support/scripted_port_manager.h"
#include "table/vm30_table.h"

namespace dravink::stress {
namespace {

using namespace std::chrono_literals;
using sim::FaultKind;

// Work builds a thread's seed from line * 8 + index, so up to 8 threads per line keep their seeds
// distinct.
constexpr int kThreadsPerLine = 3;
constexpr int32_t kAddr = 1;
constexpr int32_t kRealPauseLine = 32;  // keeps real pauses, 1/50 of their length
constexpr uint32_t kInjectedPerMille = 60;
// The value is exact in binary, so Figures can test for an untouched output with a plain != and no
// tolerance.
constexpr double kUnset = -7;  // an output the driver did not write
// Nonzero, because ReadTotal is expected to put 0 in this output: a call that leaves it alone
// would show up in Figures.
constexpr uint64_t kUnsetOther = 0x5555;

struct Settings {
  // With DRAVINK_STRESS_SECONDS=60 and nothing else set, the run lasts 60 s and the count below
  // becomes UINT64_MAX. With no variables it is 3 s or 20000 operations per thread, whichever ends
  // first.
  uint64_t seconds = EnvNumber("DRAVINK_STRESS_SECONDS", 3);
  // A time given alone is run for as long: the count bounds the short run.
  uint64_t opsPerThread = EnvNumber(
      "DRAVINK_STRESS_OPS", EnvNumber("DRAVINK_STRESS_SECONDS", 0) > 0 ? UINT64_MAX : 20000);
  uint64_t seed = EnvNumber("DRAVINK_STRESS_SEED", 1);
};

// Every nozzle of a line has one price, so that the driver's money cap and
// the dispenser's money agree whichever nozzle is selected.
double PriceOf(int32_t line) {
  return (3000 + 97 * line) / 100.0;
}

int64_t Cents(double v) {
  // Rounds instead of truncating: 0.29 * 100 is slightly below 29 in binary and would otherwise
  // become 28.
  return std::llround(v * 100);
}

// The pauses requested on a thread that checks its operation, and real
// (shortened) sleeps on one line so that its lock is held for real time.
thread_local std::vector<uint32_t>* tPauses = nullptr;
thread_local bool tRealPauses = false;

// Stands in for real waiting. The requested length is noted before any sleep, so Judge compares
// what the driver asked for and not how long it took.
class StressPause final : public platform::Pause {
 public:
  void Sleep(uint32_t ms) override {
    count_.fetch_add(1, std::memory_order_relaxed);
    // Null except while Checked has an operation in hand, so pauses of free operations are counted
    // but not listed.
    if (tPauses) tPauses->push_back(ms);
    // A pause of 1300 ms becomes 26 ms here, and one of 10 ms becomes 200 microseconds.
    if (tRealPauses) std::this_thread::sleep_for(std::chrono::microseconds(ms * 20));
  }
  uint64_t Count() const { return count_.load(); }

 private:
  std::atomic<uint64_t> count_{0};
};

// Many free operations on a line at once, or one checked operation alone.
// The line's lock alone would not keep the others out: Start, PollStatus,
// SelectNozzle, SetPrice and SetLinkStatus take none. A checked operation
// that waits holds the turnstile, so free ones cannot starve it.
class Gate {
 public:
  // Keeps turn_ while it waits for line_, so newcomers of both sorts queue behind it while the
  // current sharers drain. turn_ is released as soon as line_ is held.
  void lock() {
    std::lock_guard turn(turn_);
    line_.lock();
  }
  void unlock() { line_.unlock(); }
  void lock_shared() {
    std::lock_guard turn(turn_);
    line_.lock_shared();
  }
  // Must stay free of turn_: a checked operation waiting in lock() holds it until the last sharer
  // has left through here, and the two would block each other.
  void unlock_shared() { line_.unlock_shared(); }

 private:
  std::mutex turn_;
  std::shared_mutex line_;
};

enum class Kind : uint8_t {
  kGetState,
  kPollStatus,
  kSetPrice,
  kSelectNozzle,
  kStart,
  kStartNoSend,
  kDoseVolume,
  kDoseMoney,
  kStop,
  kStopNoSend,
  kStopEx,
  kStopEx2,
  kReadCurrent,
  kReadResult,
  kReadTotal,
  kSetLinkStatus,
  kGetLinkStatus,
};

struct KindInfo {
  Kind kind;
  const char* name;
  // A share of the sum of all weights, which is 82 now: GetState with 20 makes up about a quarter
  // of the draws. Changing one weight shifts the share of every other kind.
  uint32_t weight;
};
// Polls often enough to acknowledge ends of fuellings; stops seldom enough
// for fuellings to reach their doses.
constexpr KindInfo kKinds[] = {
    {Kind::kGetState, "GetState", 20},
    {Kind::kPollStatus, "PollStatus", 8},
    {Kind::kSetPrice, "SetPrice", 2},
    {Kind::kSelectNozzle, "SelectNozzle", 2},
    {Kind::kStart, "Start", 7},
    {Kind::kStartNoSend, "Start(no send)", 1},
    {Kind::kDoseVolume, "SetDoseVolume", 6},
    {Kind::kDoseMoney, "SetDoseMoney", 4},
    {Kind::kStop, "Stop", 2},
    {Kind::kStopNoSend, "Stop(no send)", 1},
    {Kind::kStopEx, "StopEx", 1},
    {Kind::kStopEx2, "StopEx2", 1},
    {Kind::kReadCurrent, "ReadCurrent", 10},
    {Kind::kReadResult, "ReadResult", 8},
    {Kind::kReadTotal, "ReadTotal", 6},
    {Kind::kSetLinkStatus, "SetLinkStatus", 1},
    {Kind::kGetLinkStatus, "GetLinkStatus", 2},
};

constexpr bool InOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i)
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  return true;
}
static_assert(InOrder(), "kKinds is indexed by Kind");

const char* NameOf(Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)].name;
}

enum class Thrown : uint8_t { kNone, kSerialIO, kHostError, kOther };

// One drawn call with its answer. Draw fills the inputs and Invoke the rest; the outputs start at
// marker values so that Figures can tell a written one from one left alone.
struct Operation {
  Kind kind = Kind::kGetState;
  int32_t line = 1;
  int32_t nozzle = 1;
  double amount = 0;
  uint8_t link = 1;  // SetLinkStatus
  // What the call gave back.
  Thrown thrown = Thrown::kNone;
  std::string message;
  TrkState state{};
  uint16_t polled = 0;
  double volume = kUnset, money = kUnset, total = kUnset;
  uint64_t other = kUnsetOther;
  uint8_t linkRead = 0;
};

// The text an ESerialIO must carry, by the operation that raised it. The readings share the state
// message with the polls through the default case.
std::string_view MessageOf(Kind kind) {
  switch (kind) {
    case Kind::kStart:
      return messages::kStart;
    case Kind::kDoseVolume:
      return messages::kDoseVolume;
    case Kind::kDoseMoney:
      return messages::kDoseMoney;
    case Kind::kStop:
    case Kind::kStopEx:
    case Kind::kStopEx2:
      return messages::kStop;
    default:
      return messages::kState;
  }
}

// What an exchange must look like to the host.
enum class Seen : uint8_t { kGood, kNoAnswer, kError, kSerialIO, kHostError };

// An injected failure outranks the line's fault in the same exchange: a reply with a wrong check
// character that also meets kNoAnswerStatus counts as unanswered, not as an error. The remaining
// raises and the nonzero results reach the host as ESerialIO, whereas an error out of
// SetReplyCheck passes through unconverted.
Seen Expected(const ExchangeRecord& r) {
  switch (r.injected) {
    case Injected::kNone:
      break;
    case Injected::kNoAnswerStatus:
      return Seen::kNoAnswer;
    case Injected::kErrorStatus:
      return Seen::kError;
    case Injected::kRaiseInReplyCheck:
      return Seen::kHostError;
    default:
      return Seen::kSerialIO;
  }
  switch (r.fault) {
    case FaultKind::kNoAnswer:
      return Seen::kNoAnswer;
    case FaultKind::kShortReply:
    case FaultKind::kWrongStx:
    case FaultKind::kWrongCheck:
      return Seen::kError;
    case FaultKind::kLetters:  // only the replies with digit fields carry them
      return sim::DigitField(r.letter).width ? Seen::kError : Seen::kGood;
    default:
      return Seen::kGood;  // a delay within the time-out is no failure
  }
}

// Separates failures that leave the call by an exception from those that return normally and show
// in link status 2 or 3. Judge needs the difference because a raise also skips the pause after the
// exchange.
bool Raised(Seen s) {
  return s == Seen::kSerialIO || s == Seen::kHostError;
}

// After a nonzero result the driver still takes over the port's status, so Judge expects the
// recorded status as link status here, unlike after a raise.
bool ResultInjected(const ExchangeRecord& r) {
  return r.injected == Injected::kResultBeforeTransfer ||
         r.injected == Injected::kResultAfterTransfer;
}

// The reply reached CheckReply, which rejected it, and then the port manager raised.
bool RejectedThenRaised(const ExchangeRecord& r) {
  const bool validated =
      r.injected == Injected::kRaiseAfterTransfer || r.injected == Injected::kRaiseInGetStatus ||
      r.injected == Injected::kRaiseInSetStatus || r.injected == Injected::kRaiseInSetError;
  // kNoAnswer is left out because there is no reply to reject, and kLetters because Judge makes no
  // prediction of the receive status for it.
  const bool rejected = r.fault == FaultKind::kShortReply || r.fault == FaultKind::kWrongStx ||
                        r.fault == FaultKind::kWrongCheck;
  return validated && rejected;
}

// The state code for a status character and nozzle digit.
uint8_t CodeFor(uint8_t c, uint8_t n) {
  // The low three bits carry the nozzle: status '5' with nozzle 3 gives 0xD3, status '2' with
  // nozzle 3 gives 0xE3. Statuses '1', '9', '3' and '8' ignore the digit. 0 means an unknown
  // status, on which Judge expects the old state to stay.
  switch (c) {
    case '1':
    case '9':
      return 0xC0;
    case '2':
      return static_cast<uint8_t>(0xE0 + n);
    case '3':
      return 0xC8;
    case '4':
      return static_cast<uint8_t>(0xE8 + n);
    case '5':
    case '7':
      return static_cast<uint8_t>(0xD0 + n);
    case '6':
      return static_cast<uint8_t>(0xD8 + n);
    case '8':
      return 0xD0;
    default:
      return 0;
  }
}

// The range starts at 0xD1, so 0xD0, which status '8' gives, does not count. ReadResult chooses
// its request by this test.
constexpr bool Fuelling(uint8_t code) {
  return code >= 0xD1 && code <= 0xD5;
}
// Free, or status '2' with nozzle 1 to 5. In other states the driver must refuse a dose without
// sending anything.
constexpr bool AcceptsPreset(uint8_t code) {
  return code == 0xC0 || (code >= 0xE1 && code <= 0xE5);
}

// The driver's table entries for one line: state code, selected nozzle and link status. Judge
// works out the expected entries from the ones before the call and compares them with the ones
// after.
struct Snapshot {
  uint8_t disp, sel, link;
};

struct Tally {
  // badLinks counts checked operations alone, since a free one cannot tell its own link status
  // from that of a neighbour on the line. The other counters of failures raised cover both sorts.
  std::atomic<uint64_t> ops{0}, checked{0}, serialIO{0}, hostErrors{0}, badLinks{0};
  // Both rise at most once per checked operation, and the test requires them to be equal at the
  // end: a failed exchange the host was not told of would leave the second one behind.
  std::atomic<uint64_t> failedExchanges{0}, checkedReported{0};
  std::atomic<uint64_t> totals{0}, results{0}, currents{0}, clockMoved{0};
};

// Owns the simulator, the failing port manager, the driver and the threads that load them. The
// constructor prepares the lines, Run is called once, and Summary and the counters are meant to be
// read after it has joined the workers.
class Stress {
 public:
  explicit Stress(const Settings& settings) : settings_(settings) {
    for (int32_t line = 1; line <= kLines; ++line) {
      dispensers_[line] = &sim_.AddDispenser(line, kAddr);
      sim::Bus& bus = sim_.LineBus(line);
      bus.SetAutoNozzle(true);
      bus.SetRandomFaults({settings.seed * 7919 + static_cast<uint64_t>(line),
                           static_cast<uint32_t>(40 + 2 * line), sim::kAllFaults, 200ms});
      ops().InitLine(driver_, line);
      for (int32_t nozzle = 1; nozzle <= kPriceSlots; ++nozzle)
        ops().SetPrice(driver_, line, kAddr, nozzle, 0, 0, PriceOf(line));
    }
  }

  // Runs every worker; false when they did not all finish within limit.
  bool Run(std::chrono::seconds limit) {
    // Set before the workers are created: they read it without a lock, and starting a thread is
    // what makes the value visible to it.
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.seconds);
    // The one place that moves simulated time, by 20 ms for a sleep of at least 1 ms. It runs free
    // of all gates and line locks, so time can pass in the middle of a checked operation; see the
    // clock comparison in Checked.
    std::thread clock([this] {
      while (!stop_.load()) {
        std::this_thread::sleep_for(1ms);
        clock_.Advance(20ms);  // 30 L/min: 10 L a second
      }
    });
    std::vector<std::thread> workers;
    for (int32_t line = 1; line <= kLines; ++line)
      for (int i = 0; i < kThreadsPerLine; ++i)
        workers.emplace_back([this, line, i] { Work(line, i); });
    bool finished;
    {
      std::unique_lock lock(doneMutex_);
      // Waits on a count because a join has no time-out. The predicate also covers workers that
      // finished before the wait began.
      finished = done_.wait_for(lock, limit, [&] { return doneCount_ == workers.size(); });
    }
    // Ends the clock thread, which has no other bound, and so must come before the joins.
    stop_ = true;
    if (!finished) {
      std::fprintf(stderr, "stress: workers still running after %lld s; held line locks:",
                   static_cast<long long>(limit.count()));
      for (int32_t line = 1; line <= kLines; ++line)
        if (!LockFree(line)) std::fprintf(stderr, " %d", line);
      std::fprintf(stderr, "\n");
      return false;
    }
    for (auto& w : workers) w.join();
    clock.join();
    return true;
  }

  // Locks that another thread can take now.
  int LocksFree() {
    // Probes from a fresh thread because the locks are re-entrant: a thread that still held one
    // would succeed in locking it again and report it free.
    int free = 0;
    std::thread([&] {
      for (int32_t line = 1; line <= kLines; ++line) free += LockFree(line);
    }).join();
    return free;
  }

  // The figures to quote on the first line, how they break down on the second.
  std::string Summary() {
    uint64_t injected = 0, line = 0;
    std::string kinds, faults;
    // Starts at 1 to leave out kNone, which is no failure.
    for (int k = 1; k < kInjectedKinds; ++k) {
      const auto kind = static_cast<Injected>(k);
      injected += ports_.Injections(kind);
      kinds += std::string(k > 1 ? ", " : "") + InjectedName(kind) + " " +
               std::to_string(ports_.Injections(kind));
    }
    for (int k = 1; k < sim::kFaultKinds; ++k) {
      const auto kind = static_cast<FaultKind>(k);
      line += ports_.Faults(kind);
      faults += std::string(k > 1 ? ", " : "") + sim::FaultName(kind) + " " +
                std::to_string(ports_.Faults(kind));
    }
    const auto n = [](const std::atomic<uint64_t>& v) { return std::to_string(v.load()); };
    // Not expected to match the injected total: link status 2 or 3 is counted for checked
    // operations alone, and some line faults do no harm.
    const uint64_t reported = tally_.serialIO + tally_.hostErrors + tally_.badLinks;
    return "stress: " + n(tally_.ops) + " operations, faults injected " +
           std::to_string(injected + line) + ", failures reported " + std::to_string(reported) +
           ", locks free " + std::to_string(LocksFree()) + "/" + std::to_string(kLines) +
           ", violations " + std::to_string(violations_) + "\nstress: " + std::to_string(kLines) +
           " lines x " + std::to_string(kThreadsPerLine) + " threads, seed " +
           std::to_string(settings_.seed) + "; " + n(tally_.checked) +
           " operations checked alone on their line; " + std::to_string(ports_.Exchanges()) +
           " exchanges; " + std::to_string(ports_.FuellingsOver()) +
           " fuellings over | injected by the port manager " + std::to_string(injected) + ": " +
           kinds + " | line faults " + std::to_string(line) + ": " + faults + " (" +
           std::to_string(ports_.Harmless()) +
           " harmless: a delay within the time-out, letters in a reply without digits) | "
           "reported: ESerialIO " +
           n(tally_.serialIO) + ", host error " + n(tally_.hostErrors) +
           " (all operations), link status 2 or 3 " + n(tally_.badLinks) +
           " (checked operations) | checked operations: " + n(tally_.failedExchanges) +
           " failed exchanges, " + n(tally_.checkedReported) +
           " reported | figures with link status 1 equal to the simulator's: totals " +
           n(tally_.totals) + ", results " + n(tally_.results) + ", running " + n(tally_.currents) +
           " (" + n(tally_.clockMoved) + " not compared: the clock moved) | " +
           std::to_string(pause_.Count()) + " pauses";
  }

  const InjectingPortManager& Ports() const { return ports_; }
  const Tally& Counts() const { return tally_; }
  uint64_t Violations() const { return violations_; }
  std::vector<std::string> Examples() {
    std::lock_guard lock(examplesMutex_);
    return examples_;
  }

 private:
  const OperationTable& ops() { return *driver_.Operations; }

  // Takes the lock and gives it straight back, so the answer holds for that moment and means most
  // once the workers have ended.
  bool LockFree(int32_t line) {
    if (!driver_.LineLock[line].try_lock()) return false;
    driver_.LineLock[line].unlock();
    return true;
  }

  void Work(int32_t line, int index) {
    const uint64_t seed = settings_.seed * 1000003 + static_cast<uint64_t>(line * 8 + index);
    InjectingPortManager::BindThread(seed);
    // The complement gives the choice of operations a different starting point from the failure
    // draws bound above, so the two do not run in step.
    sim::Rng rng(~seed);
    tRealPauses = line == kRealPauseLine;
    // The bounds are looked at between operations, so one already begun is completed and its gate
    // and lock are released.
    for (uint64_t n = 0;
         n < settings_.opsPerThread && std::chrono::steady_clock::now() < deadline_ && !stop_;
         ++n) {
      Operation op = Draw(rng, line);
      if (rng.Below(3) == 0) {
        Checked(op);
      } else {
        Free(op);
      }
      tally_.ops.fetch_add(1, std::memory_order_relaxed);
    }
    // The count changes under the mutex that Run waits with, so the last worker's notification
    // cannot fall between Run's test and its wait.
    std::lock_guard lock(doneMutex_);
    ++doneCount_;
    done_.notify_all();
  }

  static Operation Draw(sim::Rng& rng, int32_t line) {
    uint32_t sum = 0;
    for (const auto& k : kKinds) sum += k.weight;
    // Walks the table, subtracting weights: a pick of 29 passes GetState (29 - 20 = 9) and
    // PollStatus (9 - 8 = 1), and 1 is below SetPrice's 2, so SetPrice is chosen.
    uint32_t pick = rng.Below(sum);
    Kind kind = Kind::kGetState;
    for (const auto& k : kKinds) {
      if (pick < k.weight) {
        kind = k.kind;
        break;
      }
      pick -= k.weight;
    }
    Operation op;
    op.kind = kind;
    op.line = line;
    // Nozzle, link and amount are drawn for every kind, needed or not. A thread's sequence of
    // operations thus follows from its seed, while its length and its timing against other threads
    // do not.
    op.nozzle = static_cast<int32_t>(1 + rng.Below(kPriceSlots));
    op.link = static_cast<uint8_t>(1 + rng.Below(3));
    // Volumes 0 to 7.99 L, money 20.00 to 299.99.
    op.amount =
        kind == Kind::kDoseMoney ? (2000 + rng.Below(28000)) / 100.0 : rng.Below(800) / 100.0;
    return op;
  }

  void Invoke(Operation& op) {
    const OperationTable& t = ops();
    const int32_t line = op.line;
    // Errors are turned into fields of the operation so that Checked always gets to clear its
    // recording pointers and to judge the outcome.
    try {
      switch (op.kind) {
        case Kind::kGetState:
          t.GetState(driver_, op.state, line, kAddr, 0);
          break;
        case Kind::kPollStatus:
          op.polled = t.PollStatus(driver_, line, kAddr);
          break;
        case Kind::kSetPrice:
          t.SetPrice(driver_, line, kAddr, op.nozzle, 0, 0, PriceOf(line));
          break;
        case Kind::kSelectNozzle:
          t.SelectNozzle(driver_, line, kAddr, op.nozzle);
          break;
        case Kind::kStart:
        case Kind::kStartNoSend:
          // The last argument is true for not sending. Stop below has it the other way round: true
          // sends.
          t.Start(driver_, line, kAddr, op.nozzle, op.kind == Kind::kStartNoSend);
          break;
        case Kind::kDoseVolume:
          t.SetDoseVolume(driver_, line, kAddr, op.nozzle, 0, op.amount);
          break;
        case Kind::kDoseMoney:
          t.SetDoseMoney(driver_, line, kAddr, op.nozzle, 0, op.amount);
          break;
        case Kind::kStop:
        case Kind::kStopNoSend:
          t.Stop(driver_, line, kAddr, op.kind == Kind::kStop);
          break;
        case Kind::kStopEx:
          t.StopEx(driver_, line, kAddr, 5, true);
          break;
        case Kind::kStopEx2:
          t.StopEx2(driver_, line, kAddr, 5, true);
          break;
        case Kind::kReadCurrent:
          // The volume is a return value, so it stays unset when the call raises; the money goes
          // by reference and could be written before a raise, which Figures checks.
          op.volume = t.ReadCurrent(driver_, line, kAddr, op.money);
          break;
        case Kind::kReadResult:
          t.ReadResult(driver_, line, kAddr, op.volume, op.money);
          break;
        case Kind::kReadTotal:
          t.ReadTotal(driver_, line, kAddr, op.nozzle, op.total, op.other, 0, 0);
          break;
        case Kind::kSetLinkStatus:
          t.SetLinkStatus(driver_, line, op.link);
          break;
        case Kind::kGetLinkStatus:
          op.linkRead = t.GetLinkStatus(driver_, line);
          break;
      }
    } catch (const ESerialIO& e) {
      op.thrown = Thrown::kSerialIO;
      op.message = e.Message();
    } catch (const testing::HostError&) {
      op.thrown = Thrown::kHostError;
    } catch (const std::exception& e) {
      // Neither caller accepts this outcome: Free reports it at once, and Judge has no failure
      // that maps to it.
      op.thrown = Thrown::kOther;
      op.message = e.what();
    }
    if (op.thrown == Thrown::kSerialIO) tally_.serialIO.fetch_add(1, std::memory_order_relaxed);
    if (op.thrown == Thrown::kHostError) tally_.hostErrors.fetch_add(1, std::memory_order_relaxed);
  }

  // As a host calls it, alongside the line's other threads.
  void Free(Operation& op) {
    // Others may change the line's tables at the same time, so the checks here are limited to what
    // holds in any interleaving: no unknown exception, and a link status from 1 to 3.
    std::shared_lock gate(gates_[op.line]);
    Invoke(op);
    if (op.thrown == Thrown::kOther) Violation(op, "raised " + op.message);
    const uint8_t link = ops().GetLinkStatus(driver_, op.line);
    if (link < 1 || link > 3) Violation(op, "link status " + std::to_string(link));
  }

  Snapshot Snap(int32_t line) {
    // Three separate loads, consistent with each other only because Checked keeps the line's other
    // threads out.
    return {driver_.DispState[line].load(), driver_.SelNozzle[line].load(),
            driver_.LinkStatus[line].load()};
  }

  // Alone on the line and under its lock (re-entrant, so the driver takes it
  // again), so that nothing but this operation touches the line's tables.
  void Checked(Operation& op) {
    // Gate first, then line lock. Free operations take them in the same order, as the driver locks
    // inside a call made under the gate; reversing it here could deadlock.
    std::unique_lock gate(gates_[op.line]);
    platform::LineLockGuard hold(driver_.LineLock[op.line]);
    std::vector<ExchangeRecord> log;
    // The longest correct operation makes two exchanges, SN or LR, so the log does not reallocate
    // during the call.
    log.reserve(4);
    std::vector<uint32_t> pauses;
    const Snapshot before = Snap(op.line);
    const auto t0 = clock_.Now();
    tPauses = &pauses;
    InjectingPortManager::Record(&log);
    Invoke(op);
    // Both thread-local pointers refer to locals of this function and must be cleared before it
    // returns.
    InjectingPortManager::Record(nullptr);
    tPauses = nullptr;
    const Snapshot after = Snap(op.line);
    sim::Dispenser& d = *dispensers_[op.line];
    const sim::Fuelling fuelling = d.LastFuelling();
    const int64_t total = d.Totalizer(static_cast<uint8_t>(op.nozzle));
    // Read after the dispenser's figures, so an unchanged clock covers the call and both readings.
    // If it moved, a running fuelling may have grown since the reply, and Figures skips the
    // comparison.
    const bool still = clock_.Now() == t0;  // the figures read are those the replies carried
    tally_.checked.fetch_add(1, std::memory_order_relaxed);
    Judge(op, before, after, log, pauses);
    Figures(op, before, after, log, fuelling, total, still);
  }

  void Judge(const Operation& op, const Snapshot& before, const Snapshot& after,
             const std::vector<ExchangeRecord>& log, const std::vector<uint32_t>& pauses) {
    const auto bad = [&](const std::string& what) { Violation(op, what, &log); };
    // The first exchange that failed decides, and nothing is sent after it.
    std::size_t failed = log.size();
    // failed stays at log.size() while every exchange is good. For a good S followed by an
    // unanswered N, it becomes 1 and seen becomes kNoAnswer.
    Seen seen = Seen::kGood;
    for (std::size_t i = 0; i < log.size() && failed == log.size(); ++i) {
      const ExchangeRecord& r = log[i];
      seen = Expected(r);
      if (seen != Seen::kGood) failed = i;
      // CheckReply's verdict on what the simulated line did.
      if (r.injected == Injected::kNone && r.fault != FaultKind::kLetters &&
          r.status != (seen == Seen::kGood       ? 1
                       : seen == Seen::kNoAnswer ? 2
                                                 : 3))
        bad("receive status " + std::to_string(r.status));
    }
    if (failed + 1 < log.size()) bad("a request after a failed exchange");
    const Thrown thrown = seen == Seen::kSerialIO    ? Thrown::kSerialIO
                          : seen == Seen::kHostError ? Thrown::kHostError
                                                     : Thrown::kNone;
    if (op.thrown != thrown)
      bad("raised " + std::to_string(static_cast<int>(op.thrown)) + ", expected " +
          std::to_string(static_cast<int>(thrown)));
    if (op.thrown == Thrown::kSerialIO && op.message != MessageOf(op.kind)) bad("wrong message");

    // Link status: that of the exchange, or kept where an error was raised.
    uint8_t link = before.link;
    if (!log.empty()) {
      // A failure in the second exchange follows a good first one, which has already set the link
      // status to 1. That is the value a raise leaves in place, not the one from before the call.
      const uint8_t previous = failed == 0 ? before.link : 1;
      switch (seen) {
        case Seen::kGood:
          link = 1;
          break;
        case Seen::kNoAnswer:
          link = 2;
          break;
        case Seen::kError:
          link = 3;
          break;
        case Seen::kSerialIO:
          link = ResultInjected(log[failed]) ? log[failed].status : previous;
          // A rejected reply never leaves a good link status behind.
          if (RejectedThenRaised(log[failed]) && link == 1) link = 3;
          break;
        case Seen::kHostError:
          link = previous;
          break;
      }
    }
    // This call makes no exchange, so the rules above do not apply and the drawn value must simply
    // be stored.
    if (op.kind == Kind::kSetLinkStatus) link = op.link;
    if (after.link != link)
      bad("link status " + std::to_string(after.link) + ", expected " + std::to_string(link));
    if (op.kind == Kind::kGetLinkStatus && op.linkRead != before.link) bad("GetLinkStatus");
    // An empty log is excluded because the link status is then an older one or was set by
    // SetLinkStatus, and reports no failure of this call.
    if (!log.empty() && op.thrown == Thrown::kNone && after.link != 1)
      tally_.badLinks.fetch_add(1, std::memory_order_relaxed);
    if (failed < log.size()) tally_.failedExchanges.fetch_add(1, std::memory_order_relaxed);
    if (!log.empty() && (op.thrown != Thrown::kNone || after.link != 1))
      tally_.checkedReported.fetch_add(1, std::memory_order_relaxed);

    // A request refused at SetReplyCheck never shows its letter.
    const auto sends = [&](std::string_view letters) {
      // The letters are the expected requests in order, one character each. The count is compared
      // first, which keeps the index below within the string.
      if (log.size() != letters.size())
        return bad(std::to_string(log.size()) + " exchanges, expected " + std::string(letters));
      for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].injected != Injected::kRaiseInReplyCheck && log[i].letter != letters[i])
          bad(std::string("sent ") + log[i].letter + ", expected " + letters[i]);
    };
    const auto pausesAre = [&](std::vector<uint32_t> expected) {
      if (pauses != expected) bad("pauses " + Join(pauses) + ", expected " + Join(expected));
    };
    // Start from the old entries; a case changes just what its operation may change, and the
    // comparison at the end catches side effects on the rest.
    uint8_t disp = before.disp, sel = before.sel;
    switch (op.kind) {
      case Kind::kGetState:
      case Kind::kPollStatus: {
        // A poll changes the state only on a good S reply; status "9" is
        // answered with N, and a good N clears the selected nozzle.
        if (log.empty()) return bad("no S request");
        const ExchangeRecord& s = log[0];
        if (Expected(s) != Seen::kGood) {
          sends("S");
          // The 10 ms pause follows an unanswered or bad S too; an exception leaves before it.
          pausesAre(Raised(Expected(s)) ? std::vector<uint32_t>{} : std::vector<uint32_t>{10});
          break;
        }
        const uint8_t c = s.reply[4];
        // Byte 4 of the reply is the status character and byte 5 the nozzle digit. An unknown
        // status yields 0 and leaves disp as it was.
        if (const uint8_t code = CodeFor(c, static_cast<uint8_t>(s.reply[5] - '0'))) disp = code;
        if (c == '9') {
          sends("SN");
          // What counts is that N did not raise: with link status 2 or 3 on it the nozzle is
          // cleared and both pauses are made all the same. If N raises, neither pause is reached.
          const bool acknowledged = log.size() == 2 && !Raised(Expected(log[1]));
          if (acknowledged) sel = 0;
          pausesAre(acknowledged ? std::vector<uint32_t>{1300, 10} : std::vector<uint32_t>{});
        } else {
          sends("S");
          pausesAre({10});
        }
        if (op.thrown == Thrown::kNone) {
          const uint16_t told = op.kind == Kind::kGetState ? op.state.StateCode : op.polled;
          if (told != after.disp) bad("told " + std::to_string(told));
          // The nozzle told is the low three bits of the state code: 3 for 0xD3, 0 for 0xC0.
          if (op.kind == Kind::kGetState && op.state.StateNozzle != (after.disp & 7))
            bad("StateNozzle");
        }
        break;
      }
      case Kind::kDoseVolume:
      case Kind::kDoseMoney:
        if (!AcceptsPreset(before.disp)) {
          sends("");
          pausesAre({});
          break;
        }
        sends(op.kind == Kind::kDoseVolume ? "V" : "M");
        // The selection is expected even if the exchange fails or raises, so the driver has to
        // store the nozzle regardless of the outcome.
        sel = static_cast<uint8_t>(op.nozzle);
        pausesAre(Raised(seen) ? std::vector<uint32_t>{} : std::vector<uint32_t>{1000});
        break;
      case Kind::kStart:
        sends("G");
        sel = static_cast<uint8_t>(op.nozzle);
        pausesAre({});
        break;
      case Kind::kStartNoSend:
      case Kind::kSelectNozzle:
        sends("");
        sel = static_cast<uint8_t>(op.nozzle);
        pausesAre({});
        break;
      case Kind::kStop:
      case Kind::kStopEx:
      case Kind::kStopEx2:
        sends("B");
        pausesAre({});
        break;
      case Kind::kReadCurrent:
      case Kind::kReadResult:
        // Outside a fuelling the result comes in one T exchange. During one, ReadResult must
        // behave like ReadCurrent and ask for the running figures with L and R.
        if (op.kind == Kind::kReadResult && !Fuelling(before.disp)) {
          sends("T");
          pausesAre({});
          break;
        }
        // R only after a good L, with the pause between them.
        sends(!log.empty() && Expected(log[0]) == Seen::kGood ? "LR" : "L");
        pausesAre(log.size() == 2 ? std::vector<uint32_t>{10} : std::vector<uint32_t>{});
        break;
      case Kind::kReadTotal:
        sends("C");
        pausesAre({});
        break;
      // SetPrice, Stop without sending, and the two link status calls: no request, no pause, no
      // change of state or nozzle.
      default:
        sends("");
        pausesAre({});
        break;
    }
    if (after.disp != disp)
      bad("state " + Hex(after.disp) + ", before " + Hex(before.disp) + ", expected " + Hex(disp));
    if (after.sel != sel)
      bad("selected nozzle " + std::to_string(after.sel) + ", expected " + std::to_string(sel));
  }

  // Figures read with link status 1 are the simulator's; outputs of a
  // failed reading keep the caller's values.
  void Figures(const Operation& op, const Snapshot& before, const Snapshot& after,
               const std::vector<ExchangeRecord>& log, const sim::Fuelling& f, int64_t total,
               bool still) {
    const auto bad = [&](const std::string& what) { Violation(op, what, &log); };
    const bool good = op.thrown == Thrown::kNone && after.link == 1;
    switch (op.kind) {
      case Kind::kReadTotal:
        // Must be 0 whatever the outcome, even after an exception. The total is likewise expected
        // to be 0 after a failure, unlike the outputs of the other readings.
        if (op.other != 0) bad("Other written");
        if (!good) {
          if (op.total != 0) bad("total " + std::to_string(op.total) + " after a failure");
        } else if (!still) {
          tally_.clockMoved.fetch_add(1, std::memory_order_relaxed);
        } else {
          tally_.totals.fetch_add(1, std::memory_order_relaxed);
          // The reply is compared on nine digits: a totalizer of 1234567890 hundredths has to read
          // as 234567890.
          if (Cents(op.total) != total % 1000000000)
            bad("total " + std::to_string(Cents(op.total)) + ", simulator " +
                std::to_string(total));
        }
        break;
      case Kind::kReadResult:
        if (!Fuelling(before.disp)) {
          // Letters in a T reply spoil the volume but not the money. The link status is 3, yet the
          // money must be right and the volume untouched, so this case is compared and not treated
          // as an ordinary failure. An injected failure in the same exchange takes precedence and
          // rules it out.
          const bool lettersInVolume = !log.empty() && log[0].injected == Injected::kNone &&
                                       log[0].fault == FaultKind::kLetters;
          if (!good && !lettersInVolume) {
            if (op.volume != kUnset || op.money != kUnset) bad("figures written after a failure");
          } else if (!still) {
            tally_.clockMoved.fetch_add(1, std::memory_order_relaxed);
          } else {
            tally_.results.fetch_add(1, std::memory_order_relaxed);
            // Volume and money have six digits: 1234567 hundredths on the simulator's side is
            // compared as 234567.
            if (Cents(op.money) != f.money % 1000000)
              bad("money " + std::to_string(Cents(op.money)) + ", simulator " +
                  std::to_string(f.money));
            if (lettersInVolume ? op.volume != kUnset : Cents(op.volume) != f.volume % 1000000)
              bad("volume " + std::to_string(Cents(op.volume)) + ", simulator " +
                  std::to_string(f.volume));
          }
          break;
        }
        // A ReadResult during a fuelling has read the running figures, so it is held to the rules
        // of ReadCurrent.
        [[fallthrough]];
      case Kind::kReadCurrent:
        if (op.thrown != Thrown::kNone) {
          // A reading that returns with link status 2 or 3 matches none of these branches, and its
          // figures are not compared.
          if (op.money != kUnset) bad("money written by a raising reading");
        } else if (good && !still) {
          tally_.clockMoved.fetch_add(1, std::memory_order_relaxed);
        } else if (good) {
          tally_.currents.fetch_add(1, std::memory_order_relaxed);
          if (Cents(op.volume) != f.volume % 1000000 || Cents(op.money) != f.money % 1000000)
            bad("running " + std::to_string(Cents(op.volume)) + " L, money " +
                std::to_string(Cents(op.money)) + "; simulator " + std::to_string(f.volume) +
                " L, money " + std::to_string(f.money));
          // Without a valid selected nozzle there is no price to hold the money against. The small
          // margin absorbs binary rounding in the product.
          if (after.sel >= 1 && after.sel <= kPriceSlots &&
              op.money > PriceOf(op.line) * op.volume + 1e-9)
            bad("money above what the volume costs");
        }
        break;
      default:
        break;
    }
  }

  void Violation(const Operation& op, const std::string& what,
                 const std::vector<ExchangeRecord>* log = nullptr) {
    // Every violation is counted, but the texts stop at 20 so that a systematic error does not
    // flood the output.
    violations_.fetch_add(1);
    std::lock_guard lock(examplesMutex_);
    if (examples_.size() >= 20) return;
    std::string text = std::string(NameOf(op.kind)) + " line " + std::to_string(op.line) +
                       " nozzle " + std::to_string(op.nozzle) + ": " + what;
    // The exchanges are added so that a failure can be followed without a rerun; '?' stands for
    // one whose request letter was not recorded.
    if (log)
      for (const auto& r : *log)
        text += std::string(" [") + (r.letter ? r.letter : '?') + " " + InjectedName(r.injected) +
                ", " + sim::FaultName(r.fault) + ", status " + std::to_string(r.status) + "]";
    examples_.push_back(std::move(text));
  }

  static std::string Join(const std::vector<uint32_t>& v) {
    std::string text = "{";
    for (std::size_t i = 0; i < v.size(); ++i) text += (i ? "," : "") + std::to_string(v[i]);
    return text + "}";
  }
  static std::string Hex(uint8_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
  }

  // Declaration order matters from here to driver_: the simulator takes the clock, the port
  // manager the simulator, and the driver the ports and the pause, so each must be built before
  // its user and destroyed after it.
  const Settings settings_;
  sim::ManualClock clock_;
  sim::SimPortManager sim_{clock_};
  InjectingPortManager ports_{sim_, kLines, kInjectedPerMille};
  StressPause pause_;
  TVM30 driver_{0, &ports_, pause_, kVM30Operations};
  // Indexed by line number from 1, as are the gates; element 0 is unused.
  std::array<sim::Dispenser*, kLines + 1> dispensers_{};
  std::array<Gate, kLines + 1> gates_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  std::mutex doneMutex_;
  std::condition_variable done_;
  // Guarded by doneMutex_, hence no atomic.
  std::size_t doneCount_ = 0;
  Tally tally_;
  std::atomic<uint64_t> violations_{0};
  std::mutex examplesMutex_;
  std::vector<std::string> examples_;
};

TEST(FaultAndLoad, EveryFailureShowsAndNoFigureIsWrong) {
  const Settings settings;
  auto stress = std::make_unique<Stress>(settings);
  // Against deadlock: a generous bound for sanitizers on two cores.
  if (!stress->Run(std::chrono::seconds(settings.seconds + 120))) {
    ADD_FAILURE() << "deadlock: the workers did not finish";
    std::fflush(nullptr);
    std::_Exit(1);  // the workers still use the driver; nothing can be torn down
  }
  const std::string summary = stress->Summary();
  std::printf("%s\n", summary.c_str());
  ::testing::Test::RecordProperty("summary", summary);

  // All workers have ended, so a lock still held was left behind by an operation, for example one
  // that raised.
  EXPECT_EQ(stress->LocksFree(), kLines);
  EXPECT_EQ(stress->Violations(), 0u) << [&] {
    std::string text;
    for (const auto& e : stress->Examples()) text += e + "\n";
    return text;
  }();
  // Every kind of failure was met, and figures were compared of each kind.
  for (int k = 1; k < kInjectedKinds; ++k)
    EXPECT_GT(stress->Ports().Injections(static_cast<Injected>(k)), 0u)
        << InjectedName(static_cast<Injected>(k));
  for (const FaultKind kind : {FaultKind::kNoAnswer, FaultKind::kShortReply, FaultKind::kWrongStx,
                               FaultKind::kWrongCheck, FaultKind::kLetters, FaultKind::kDelay})
    EXPECT_GT(stress->Ports().Faults(kind), 0u) << sim::FaultName(kind);
  // Zero violations would prove little if nothing had been compared, so each sort of figure must
  // have matched up at least once.
  EXPECT_GT(stress->Counts().totals.load(), 0u);
  EXPECT_GT(stress->Counts().results.load(), 0u);
  EXPECT_GT(stress->Counts().currents.load(), 0u);
  EXPECT_GT(stress->Ports().FuellingsOver(), 0u);
  // In checked operations, each failed exchange must have reached the host as an exception or as a
  // link status other than 1.
  EXPECT_EQ(stress->Counts().failedExchanges.load(), stress->Counts().checkedReported.load());
}

}  // namespace
}  // namespace dravink::stress
