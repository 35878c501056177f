// Every reply the driver decodes, through the driver's own operations: the
// first byte picks the operation and the mode, the rest are the replies.
#include <cstdint>
#include <cstdlib>

#include "driver/operation_table.h"
#include "fuzz_port_manager.h"
#include "table/vm30_table.h"

namespace {

struct NoPause final : dravink::platform::Pause {
  void Sleep(uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace dravink;
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  fuzz::FuzzPortManager ports(data + 2, size - 2);
  NoPause pause;
  TVM30 driver(pick & 0x80 ? 0x80 : 0, &ports, pause, kVM30Operations);
  const OperationTable& ops = *driver.Operations;
  driver.DispState[1] = data[1];
  driver.SelNozzle[1] = static_cast<uint8_t>(data[1] & 7);
  driver.PriceOf(1, 1 + (data[1] >> 5) % 6) = data[1] * 37;
  try {
    for (int step = 0; step < 4; ++step) {
      double volume = -1, money = -1, total = -1;
      uint64_t other = 1;
      TrkState state{};
      switch ((pick + step) % 6) {
        case 0:
          ops.GetState(driver, state, 1, pick % 10, 0);
          break;
        case 1:
          ops.PollStatus(driver, 1, 1);
          break;
        case 2:
          volume = ops.ReadCurrent(driver, 1, 1, money);
          break;
        case 3:
          ops.ReadResult(driver, 1, 1, volume, money);
          break;
        case 4:
          ops.ReadTotal(driver, 1, 1, 1 + pick % 9, total, other, 0, 0);
          if (other != 0 || total < 0 || total > 9999999.99) std::abort();
          break;
        case 5:
          ops.SetDoseVolume(driver, 1, 1, 1 + pick % 6, 0, (pick % 7) * 1.25);
          break;
      }
      const uint8_t link = driver.LinkStatus[1];
      if (link < 1 || link > 3) std::abort();
      // A good reading is six digits of hundredths at most.
      if (link == 1 && (volume > 9999.99 || money > 9999.99)) std::abort();
    }
  } catch (const ESerialIO&) {
  }
  // Every lock is free again.
  if (!driver.LineLock[1].try_lock()) std::abort();
  driver.LineLock[1].unlock();
  return 0;
}
