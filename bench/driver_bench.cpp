// CPU time and heap allocations per call of the driver's hot paths, with
// the pauses recorded instead of slept and a port manager that answers at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/operation_table.h"
#include "link/frame.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// GCC 12 flags free() in a replaced operator delete as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace dravink;

// Answers every request at once with a good reply of the expected length.
class InstantPorts final : public link::PortManager {
 public:
  int32_t GetError(int32_t) override { return 0; }
  void SetError(int32_t, int32_t) override {}
  void SetStatus(int32_t, uint8_t status) override { status_ = status; }
  uint8_t GetStatus(int32_t) override { return status_; }
  void SetReplyCheck(int32_t, link::ReplyValidator validator) override { validator_ = validator; }
  void SetReopenHandler(int32_t, link::ReopenHandler) override {}
  void OpenPort(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  link::TransferRequest MakeRequest(int32_t, int32_t, const uint8_t*, int32_t frameLength,
                                    uint8_t* buffer, int32_t replyLength, int32_t,
                                    int32_t) override {
    if (frameLength == 0) buffer_ = buffer, expected_ = static_cast<uint8_t>(replyLength);
    return {};
  }
  int32_t Transfer(const link::TransferRequest*, int32_t) override {
    // STX, then digits: status "1", nozzle "0" and zero counters; then the check byte.
    buffer_[0] = link::kStx;
    std::memset(buffer_ + 1, '0', expected_ - 2u);
    if (expected_ == 7) buffer_[4] = '1';
    buffer_[expected_ - 1u] = link::CheckByte(buffer_ + 1, expected_ - 2u);
    validator_(2, buffer_, 0, expected_, expected_);
    return 0;
  }

 private:
  link::ReplyValidator validator_;
  uint8_t* buffer_ = nullptr;
  uint8_t expected_ = 0;
  uint8_t status_ = 1;
};

class CountingPause final : public platform::Pause {
 public:
  void Sleep(uint32_t ms) override { total += ms; }
  uint64_t total = 0;
};

template <class Call>
void Measure(benchmark::State& state, Call call) {
  InstantPorts ports;
  CountingPause pause;
  TVM30 driver(0, &ports, pause);
  const long before = allocations.load();
  for (auto _ : state) call(driver);
  state.counters["allocs/call"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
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

BENCHMARK_MAIN();
