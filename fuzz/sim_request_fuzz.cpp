// The simulator's side of the line: any bytes as a stream of requests,
// cut into frames and answered by dispensers at every address in use.
#include <cstdint>
#include <cstdlib>

#include "link/frame.h"
#include "sim/bus.h"
#include "sim/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace dravink::sim;
  ManualClock clock;
  Bus bus(clock);
  bus.Add(1).Lift(2);
  bus.Add(5);
  bus.Add(99);
  FrameReader reader;
  uint8_t reply[kMaxReply];
  auto serve = [&] {
    do {
      const auto request = ParseRequest(reader.Frame(), reader.FrameLength());
      const Answer answer = bus.Serve(reader.Frame(), reader.FrameLength(), reply);
      if (answer.length > kMaxReply) std::abort();
      // A request that parses is answered with a good frame of its letter's length.
      if (request && answer.length != 0) {
        if (answer.length != ReplyLength(request->letter) || reply[0] != dravink::link::kStx ||
            reply[answer.length - 1] != dravink::link::CheckByte(reply + 1, answer.length - 2u))
          std::abort();
      }
    } while (reader.Next());
  };
  for (std::size_t i = 0; i < size; ++i) {
    if (reader.Push(data[i])) serve();
    clock.Advance(Millis(data[i] & 0x0F));  // fuellings move on meanwhile
  }
  if (reader.Flush()) serve();
  return 0;
}
