#include "commands/state.h"

namespace dravink::commands {

uint16_t PollStatus(TVM30&, int32_t, int32_t) {
  throw EAbstractError();
}
void GetState(TVM30&, TrkState&, int32_t, int32_t, int32_t) {
  throw EAbstractError();
}
uint8_t MapStatus(TVM30&, int32_t, uint8_t, uint8_t) {
  throw EAbstractError();
}

}  // namespace dravink::commands
