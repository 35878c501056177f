// Waits to the nanosecond: ppoll, and the finest timer slack, which the
// kernel otherwise adds to a wait (up to 50 µs late, and a reply with it).
#include <poll.h>
#include <sys/prctl.h>

#include <ctime>

#include "ports/posix/serial.h"

namespace dravink::ports {

void FineTimerSlack() {
  ::prctl(PR_SET_TIMERSLACK, 1UL);
}

int PollFine(pollfd* fds, nfds_t count, std::chrono::nanoseconds wait) {
  static const bool fine = ::prctl(PR_SET_TIMERSLACK, 1UL) == 0;
  (void)fine;
  const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                         static_cast<long>(wait.count() % 1'000'000'000)};
  return ::ppoll(fds, count, &timeout, nullptr);
}

}  // namespace dravink::ports
