// A long day of a host in one process: Dravink.dll drives 8 lines of 4
// dispensers each on COM ports, two threads per line (fuellings and
// readings through the locked entries on one, PollStatus on the other),
// and the module is unloaded and loaded again every few minutes. Each
// minute a row of the process's figures: committed private memory, open
// handles, threads, free TLS slots, and what the lines did. A figure that the module returned from
// a reply the validator rejected is counted apart: it must stay 0. scripts/long_day.sh serves the
// lines with dravink-sim and runs this.
//
//   dravink_long_day MODULE MINUTES RELOAD_MINUTES COM1 … COM8
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/module/module_host.h"
#include "cli/output/wrapped_port_manager.h"
#include "driver/errors.h"
#include "link/port_manager.h"
#include "ports/win32/com_port_manager.h"
#include "tests/win32/footprint.h"

namespace {

using dravink::TVM30;
using dravink::cli::win32::LoadedModule;
using dravink::wine::CommittedBytes;
using dravink::wine::FreeTlsSlots;
using dravink::wine::OpenHandles;
namespace link = dravink::link;

constexpr int kLines = 8;
constexpr int kAddresses = 4;

int LineNumber(int index) {  // channels 1 and 2, 3 and 4, …
  return 2 * index + 1;
}

// What the port manager does where the validator rejected a reply.
enum class Rejection { kReported, kRaises, kStatusGoodAfter };
Rejection RejectionOn(int index) {
  if (index == 4 || index == 5) return Rejection::kRaises;
  if (index == 6) return Rejection::kStatusGoodAfter;
  return Rejection::kReported;
}

// The verdicts the validator gave on this thread during the host's current
// call, in order (true: rejected).
thread_local std::vector<bool> tVerdicts;

// The COM ports with a host's ways on some lines: SetStatus raises while
// the validator reports a rejected reply, or Transfer stores status 1 over
// it afterwards. It sees every verdict, on the thread that asked.
// The COM ports, held ahead of the wrapper that passes the calls on to them.
struct ComPorts {
  dravink::ports::win32::ComPortManager com_;
};

class HostPorts final : private ComPorts, public dravink::cli::WrappedPortManager {
 public:
  explicit HostPorts(const std::vector<std::string>& ports) : WrappedPortManager(com_) {
    for (int i = 0; i < kLines; ++i) {
      com_.Map(LineNumber(i), ports[static_cast<std::size_t>(i)]);
      com_.Map(LineNumber(i) + 1, ports[static_cast<std::size_t>(i)]);
    }
  }
  void SetStatus(int32_t channel, uint8_t status) override {
    const bool rejected = status != link::kStatusGood;
    tVerdicts.push_back(rejected);
    com_.SetStatus(channel, status);
    if (rejected && RejectionOn((channel - 2) / 2) == Rejection::kRaises)
      throw std::runtime_error("the host's SetStatus fails");
  }
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override {
    const std::size_t before = tVerdicts.size();
    const int32_t result = com_.Transfer(requests, count);
    const bool rejected = tVerdicts.size() > before && tVerdicts.back();
    if (rejected && RejectionOn((tReceive - 2) / 2) == Rejection::kStatusGoodAfter)
      com_.SetStatus(tReceive, link::kStatusGood);
    return result;
  }
  link::TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t a, int32_t b) override {
    if (frameLength == 0) tReceive = channel;  // the receive request comes first
    return com_.MakeRequest(channel, channel2, frame, frameLength, buffer, replyLength, a, b);
  }

 private:
  static thread_local int32_t tReceive;
};
thread_local int32_t HostPorts::tReceive = 0;

struct Counts {
  std::atomic<long> calls{0}, faults{0}, others{0}, rejected{0}, decodedRejected{0}, fuellings{0};
};
Counts gCounts;

// One host call: its verdicts start afresh, an ESerialIO is a fault.
template <class F>
bool Call(F call) {
  tVerdicts.clear();
  gCounts.calls.fetch_add(1);
  try {
    call();
  } catch (const dravink::ESerialIO&) {
    gCounts.faults.fetch_add(1);
    return false;
  } catch (const std::exception& e) {
    if (gCounts.others.fetch_add(1) < 10) std::fprintf(stderr, "call failed: %s\n", e.what());
    return false;
  }
  return true;
}
// The call's only exchange was rejected, yet it gave a figure.
void Check(bool decoded) {
  if (tVerdicts.size() != 1 || !tVerdicts[0]) return;
  gCounts.rejected.fetch_add(1);
  if (decoded) gCounts.decodedRejected.fetch_add(1);
}

constexpr uint16_t kUnknown = 0;  // PollStatus and GetState after a reply that was not good

// Fuellings of 0.20 L at each address in turn (the simulator lifts and
// hangs by itself), with their result and totalizer read.
void Fuel(TVM30& d, int index, const std::atomic<bool>& stop) {
  const auto& ops = *d.Operations;
  const int line = LineNumber(index);
  for (int round = 0; !stop.load(); ++round) {
    const int addr = 1 + round % kAddresses;
    const int nozzle = addr;
    Call([&] { ops.SetPrice(d, line, addr, nozzle, 0, 0, 45.60); });
    if (!Call([&] { ops.SetDoseVolume(d, line, addr, nozzle, 0, 0.20); })) continue;
    Call([&] { ops.Start(d, line, addr, nozzle, false); });
    bool ended = false;
    for (int poll = 0; poll < 100 && !stop.load() && !ended; ++poll) {
      dravink::TrkState state{};
      if (!Call([&] { ops.GetState(d, state, line, addr, 0); })) continue;
      Check(state.StateCode != kUnknown);
      ended = state.StateCode == 0xC0 && poll > 0;
      double money = -7;
      double volume = 0;
      // One verdict only: the running volume was rejected and money not asked.
      if (Call([&] { volume = ops.ReadCurrent(d, line, addr, money); })) Check(volume != 0);
    }
    double volume = -7, money = -7;
    if (Call([&] { ops.ReadResult(d, line, addr, volume, money); })) {
      Check(volume != -7 || money != -7);
      if (ops.GetLinkStatus(d, line) == link::kStatusGood && volume > 0)
        gCounts.fuellings.fetch_add(1);
    }
    double total = 0;
    uint64_t other = 0;
    if (Call([&] { ops.ReadTotal(d, line, addr, nozzle, total, other, 0, 0); })) Check(total != 0);
    Call([&] { ops.Stop(d, line, addr, true); });
  }
}

void Poll(TVM30& d, int index, const std::atomic<bool>& stop) {
  const auto& ops = *d.Operations;
  for (int round = 0; !stop.load(); ++round) {
    uint16_t code = kUnknown;
    if (Call([&] { code = ops.PollStatus(d, LineNumber(index), 1 + round % kAddresses); }))
      Check(code != kUnknown);
  }
}

int Threads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

// The module loaded, one driver on every line, and its 16 threads.
class Day {
 public:
  Day(const std::wstring& module, const std::vector<std::string>& ports)
      : module_(std::make_unique<LoadedModule>(module)), ports_(ports) {
    TVM30& d = module_->NewDriver(ports_);
    for (int i = 0; i < kLines; ++i) d.Operations->InitLine(d, LineNumber(i));
    for (int i = 0; i < kLines; ++i) {
      workers_.push_back({&d, i, &Fuel, &stop_});
      workers_.push_back({&d, i, &Poll, &stop_});
    }
    for (Worker& w : workers_) threads_.push_back(CreateThread(nullptr, 0, &Run, &w, 0, nullptr));
  }
  ~Day() {
    stop_.store(true);
    for (HANDLE t : threads_) {
      WaitForSingleObject(t, INFINITE);
      CloseHandle(t);
    }
    module_.reset();  // FreeLibrary: the module goes before its port manager
  }

 private:
  struct Worker {
    TVM30* driver;
    int line;
    void (*work)(TVM30&, int, const std::atomic<bool>&);
    const std::atomic<bool>* stop;
  };
  static DWORD WINAPI Run(void* p) {
    const Worker& w = *static_cast<Worker*>(p);
    w.work(*w.driver, w.line, *w.stop);
    return 0;
  }
  std::unique_ptr<LoadedModule> module_;
  HostPorts ports_;
  std::atomic<bool> stop_{false};
  std::vector<Worker> workers_;
  std::vector<HANDLE> threads_;
};

void Row(int minute, int reloads) {
  std::printf("| %d | %ld | %d | %d | %d | %d | %ld | %ld | %ld | %ld | %ld | %ld |\n", minute,
              CommittedBytes() / 1024, OpenHandles(), Threads(), FreeTlsSlots(), reloads,
              gCounts.calls.load(), gCounts.fuellings.load(), gCounts.faults.load(),
              gCounts.others.load(), gCounts.rejected.load(), gCounts.decodedRejected.load());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 + kLines) {
    std::fprintf(stderr, "usage: dravink_long_day MODULE MINUTES RELOAD_MINUTES COM1 ... COM8\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::wstring module(path.begin(), path.end());
  const int minutes = std::atoi(argv[2]);
  const int reloadEvery = std::atoi(argv[3]);
  const std::vector<std::string> ports(argv + 4, argv + 4 + kLines);
  try {
    std::printf(
        "| minute | committed KiB | handles | threads | free TLS slots | reloads | calls | "
        "fuellings | ESerialIO | other errors | rejected, one exchange | decoded from a rejected "
        "reply |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    int reloads = 0;
    auto day = std::make_unique<Day>(module, ports);
    Row(0, reloads);
    for (int minute = 1; minute <= minutes; ++minute) {
      Sleep(60 * 1000);
      if (minute % reloadEvery == 0 && minute < minutes) {
        day.reset();
        day = std::make_unique<Day>(module, ports);
        ++reloads;
      }
      Row(minute, reloads);
    }
    day.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dravink_long_day: %s\n", e.what());
    return 1;
  }
  return gCounts.decodedRejected.load() == 0 ? 0 : 1;
}
