// Replaying a recorded trace: the lines that `dravink --trace-file`, `--trace`
// or `dravink monitor` write, read back as the exchanges they show, and a
// player that answers a driver's requests with the recorded replies in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravink::sim {

struct RecordedExchange {
  std::string request;               // the frame as it was sent
  std::optional<std::string> reply;  // the bytes that came; none: nothing arrived
  // From the request to the reply: the monitor's own figure, else the time
  // between the two lines; 0 when the lines carry no time.
  std::chrono::microseconds latency{0};
  // The reply came only after the host had given up (the monitor's "late:"):
  // the host saw no answer.
  bool afterTimeout = false;
  std::size_t line = 0;  // of the request, counted from 1
};

// Every request line ("-> " and hex bytes) with the reply line that follows
// it. A reply the host set aside as another address's ("a reply of address
// 01 while 03 was asked") is the beginning of what came. Other lines
// (opening a channel, bytes between frames, a reply without a request) are
// skipped.
std::vector<RecordedExchange> ParseRecording(std::string_view text);

// Request frames in, recorded replies out, one recorded exchange per request.
class ReplayPlayer {
 public:
  ReplayPlayer(std::vector<RecordedExchange> recording, bool timing);

  struct Reply {
    std::string bytes;                   // empty: stay silent
    std::chrono::microseconds after{0};  // from the request's last byte
  };
  // The recorded reply to the next request; a request other than the
  // recorded one is noted in Differences() and answered as recorded all the
  // same, so that the rest of the recording stays in step.
  Reply Take(std::string_view request);
  // The requests recorded but never received are noted as one difference.
  void Finish();

  bool Exhausted() const { return next_ >= recording_.size(); }
  std::size_t Played() const { return next_; }
  std::size_t Size() const { return recording_.size(); }
  const std::vector<std::string>& Differences() const { return differences_; }

 private:
  std::vector<RecordedExchange> recording_;
  bool timing_;
  std::size_t next_ = 0;
  std::size_t extra_ = 0;  // requests beyond the recording
  std::vector<std::string> differences_;
};

// "02 30 31 53 52"
std::string HexBytes(std::string_view bytes);

}  // namespace dravink::sim
