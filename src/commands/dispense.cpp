#include "commands/dispense.h"

namespace dravink::commands {

void SetPrice(TVM30&, int32_t, int32_t, int32_t, int32_t, int32_t, double) {
  throw EAbstractError();
}
void SelectNozzle(TVM30&, int32_t, int32_t, int32_t) {
  throw EAbstractError();
}
void Start(TVM30&, int32_t, int32_t, int32_t, bool) {
  throw EAbstractError();
}
void SetDoseVolume(TVM30&, int32_t, int32_t, int32_t, int32_t, double) {
  throw EAbstractError();
}
void SetDoseMoney(TVM30&, int32_t, int32_t, int32_t, int32_t, double) {
  throw EAbstractError();
}
uint8_t Stop(TVM30&, int32_t, int32_t, bool) {
  throw EAbstractError();
}
uint8_t StopEx(TVM30&, int32_t, int32_t, int32_t, bool) {
  throw EAbstractError();
}
uint8_t StopEx2(TVM30&, int32_t, int32_t, int32_t, bool) {
  throw EAbstractError();
}

}  // namespace dravink::commands
