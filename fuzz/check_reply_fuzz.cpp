// CheckReply on any reply: first byte the expected length, the rest the reply.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/frame.h"
#include "link/port_manager.h"

namespace {

// Feeds one reply to CheckReply and compares its verdict with an independent recomputation of the
// acceptance rule. Recorder stands in for the port manager: it keeps the stored status and error,
// and its call counter aborts the run unless SetStatus comes first and SetError second.
struct Recorder final : dravink::link::PortManager {
  int32_t GetError(int32_t) override { return error; }
  void SetError(int32_t, int32_t code) override {
    if (calls++ != 1) std::abort();  // the status comes first
    error = code;
  }
  void SetStatus(int32_t, uint8_t s) override {
    if (calls++ != 0) std::abort();
    status = s;
  }
  uint8_t GetStatus(int32_t) override { return status; }
  void SetReplyCheck(int32_t, dravink::link::ReplyValidator) override {}
  void SetReopenHandler(int32_t, dravink::link::ReopenHandler) override {}
  void OpenPort(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  int32_t Transfer(const dravink::link::TransferRequest*, int32_t) override { return 0; }
  dravink::link::TransferRequest MakeRequest(int32_t, int32_t, const uint8_t*, int32_t, uint8_t*,
                                             int32_t, int32_t, int32_t) override {
    return {};
  }
  int calls = 0;
  uint8_t status = 0;
  int32_t error = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The upper limit keeps size - 1 within 255, so the narrowing to uint8_t loses nothing.
  if (size == 0 || size > 256) return 0;
  const uint8_t expected = data[0];
  const auto received = static_cast<uint8_t>(size - 1);
  // Exactly the received bytes, so a read past them is caught.
  std::vector<uint8_t> reply(data + 1, data + size);
  Recorder ports;
  const bool accepted = dravink::link::CheckReply(ports, 2, reply.data(), received, expected);
  // The received > 0 test must precede the indexing, since a lone length byte leaves reply empty.
  // With 5 bytes, CheckByte covers indexes 1 to 3 and must equal reply[4]; with 2, the last byte
  // must be 0.
  const bool good = received == expected && received > 0 && reply[0] == dravink::link::kStx &&
                    reply[received - 1u] ==
                        (received >= 3 ? dravink::link::CheckByte(&reply[1], received - 2u) : 0);
  if (accepted != good || ports.calls != 2) std::abort();
  // A rejection needs only one of the two values to differ from success.
  if (accepted != (ports.status == 1 && ports.error == 0)) std::abort();
  return 0;
}
