#include "commands/readings.h"

namespace dravink::commands {

double ReadCurrent(TVM30&, int32_t, int32_t, double&) {
  throw EAbstractError();
}
void ReadResult(TVM30&, int32_t, int32_t, double&, double&) {
  throw EAbstractError();
}
void ReadTotal(TVM30&, int32_t, int32_t, int32_t, double&, uint64_t&, int32_t, int32_t) {
  throw EAbstractError();
}

}  // namespace dravink::commands
