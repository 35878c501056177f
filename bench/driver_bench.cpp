// The driver's own cost: framing and reply validation per frame, and CPU time
// and heap allocations per call of the hot paths, with the pauses recorded
// instead of slept and a port manager that answers at once.
#include <benchmark/benchmark.h>

#include <cstring>

#include "driver/operation_table.h"
#include "link/frame.h"
#include "support.h"
#include "table/vm30_table.h"
#include "tests/support/replying_port_manager.h"

namespace {

using namespace dravink;

// Answers every request at once with a good reply of the expected length.
class InstantPorts final : public dravink::testing::ReplyingPortManager {
 public:
  int32_t Transfer(const link::TransferRequest*, int32_t) override {
    ++transfers;
    // STX, then digits: status "1", nozzle "0" and zero counters; then the check byte.
    buffer_[0] = link::kStx;
    std::memset(buffer_ + 1, '0', expected_ - 2u);
    if (expected_ == 7) buffer_[4] = '1';
    buffer_[expected_ - 1u] = link::CheckByte(buffer_ + 1, expected_ - 2u);
    Received(expected_);
    return 0;
  }
  uint64_t transfers = 0;
};

double PerIteration(benchmark::State& state, double total) {
  return total / static_cast<double>(state.iterations());
}

// The frame of an S request (3 bytes of payload) and of the longest payload
// the commands send (16).
void BM_BuildFrame(benchmark::State& state) {
  const auto length = static_cast<uint8_t>(state.range(0));
  link::Buffer payload{}, frame{};
  std::memcpy(payload.data(), "01V2;002550;4560", length);
  for (auto _ : state) {
    benchmark::DoNotOptimize(payload);
    benchmark::DoNotOptimize(link::BuildFrame(payload.data(), length, frame));
    benchmark::ClobberMemory();
  }
  if (frame[0] != link::kStx) state.SkipWithError("no frame");
}
BENCHMARK(BM_BuildFrame)->ArgName("payload")->Arg(3)->Arg(16);

// A good reply of an S request (7 bytes) and of the longest one, T (27).
void BM_CheckReply(benchmark::State& state) {
  const auto length = static_cast<uint8_t>(state.range(0));
  uint8_t reply[link::kBufferSize];
  reply[0] = link::kStx;
  std::memset(reply + 1, '0', length - 2u);
  reply[length - 1u] = link::CheckByte(reply + 1, length - 2u);
  InstantPorts ports;
  bool good = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reply);
    good &= link::CheckReply(ports, 2, reply, length, length);
  }
  if (!good) state.SkipWithError("the reply was refused");
}
BENCHMARK(BM_CheckReply)->ArgName("reply")->Arg(7)->Arg(27);

template <class Call>
void Measure(benchmark::State& state, Call call) {
  InstantPorts ports;
  bench::RecordingPause pause;
  TVM30 driver(0, &ports, pause, kVM30Operations);
  const long before = bench::Allocations();
  for (auto _ : state) call(driver);
  state.counters["allocs/call"] =
      PerIteration(state, static_cast<double>(bench::Allocations() - before));
  state.counters["exchanges/call"] = PerIteration(state, static_cast<double>(ports.transfers));
  state.counters["pause_ms/call"] = PerIteration(state, static_cast<double>(pause.total));
  if (driver.LinkStatus[1] != 1) state.SkipWithError("the exchange was not good");
}

void BM_GetState(benchmark::State& state) {
  Measure(state, [](TVM30& d) {
    TrkState result;
    d.Operations->GetState(d, result, 1, 1, 0);
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_GetState);

void BM_SetDoseVolume(benchmark::State& state) {
  Measure(state, [](TVM30& d) { d.Operations->SetDoseVolume(d, 1, 1, 2, 0, 25.5); });
}
BENCHMARK(BM_SetDoseVolume);

void BM_ReadCurrent(benchmark::State& state) {
  Measure(state, [](TVM30& d) {
    double money;
    benchmark::DoNotOptimize(d.Operations->ReadCurrent(d, 1, 1, money));
  });
}
BENCHMARK(BM_ReadCurrent);

}  // namespace
