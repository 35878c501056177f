#include "platform/thread_exchange.h"

namespace dravink::platform {

void** ThreadExchange() noexcept {
  thread_local void* exchange = nullptr;
  return &exchange;
}

}  // namespace dravink::platform
