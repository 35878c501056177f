// One pointer of each thread for the exchange it runs. The port manager
// calls the validator inside the exchange's transfer, on the exchange's own
// thread: the verdict the validator records there belongs to that exchange,
// and no exchange of another thread can reset or overwrite it.
#pragma once

namespace dravink::platform {

// The calling thread's pointer, nullptr at first; nullptr itself when the
// thread has no room for it.
void** ThreadExchange() noexcept;

}  // namespace dravink::platform
