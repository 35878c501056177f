// dravink-sim --replay: the player of sim/replay.h on the program's line.
#pragma once

#include <string>

namespace dravink::sim {

struct ReplayOptions {
  std::string file;    // the recording
  std::string device;  // served as --device is
  bool ownPty = false;
  bool timing = false;    // --replay-timing: the recorded latencies
  bool wireTime = false;  // --wire-time: otherwise each exchange's time on the wire
  bool verbose = false;
};

// Serves the recording until it is played out (and the line has been quiet
// a while after its last reply), the peer hangs up or quit is typed; prints
// every request that differed. The exit status: 0 none differed, 1 one did
// or the device failed, 2 the recording cannot be read or holds no request.
int RunReplay(ReplayOptions options);

}  // namespace dravink::sim
