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
  // What a report shows besides: the request's time (UTC, since 1970) when
  // its line has one, the device before its arrow, the words after the bytes
  // of the request and of the reply line ("rejected: …", the monitor's
  // flags), and a reply of another address that was set aside meanwhile.
  std::optional<std::chrono::microseconds> at;
  std::string device;
  std::string requestWords, replyWords;
  std::optional<std::string> otherAddress;
  std::chrono::microseconds otherLatency{0};  // from the request to the first of them
};

// Reads a recording one line at a time, so that a day of a line never has
// to be in memory: each line may end the exchange before it.
class RecordingReader {
 public:
  // The exchange this line ends: its reply, or the next request after a
  // request that had none.
  std::optional<RecordedExchange> Line(std::string_view line);
  // The last exchange, when it still waits for its reply.
  std::optional<RecordedExchange> Finish();
  // A head line ("run of dravink …") that the last Line() read; empty if none.
  const std::string& Head() const { return head_; }

 private:
  std::optional<RecordedExchange> pending_;
  std::size_t number_ = 0;
  std::string head_;
};

// Every request line ("-> " and hex bytes) with the reply line that follows
// it, through RecordingReader. A reply the host set aside as another
// address's ("a reply of address 01 while 03 was asked") is the beginning of
// what the line carried, so the replay sends it first. Other lines (opening a
// channel, bytes between frames, a reply without a request) are skipped.
std::vector<RecordedExchange> ParseRecording(std::string_view text);

// A time of a trace line, "2026-12-18T21:45:40.123Z" (any number of
// decimals), as microseconds since 1970; none when the word is not one.
std::optional<std::chrono::microseconds> TraceTime(std::string_view word);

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
  // The requests behind Differences(), by kind: recorded ones received
  // otherwise, requests beyond the recording, recorded ones that never came
  // (after Finish).
  std::size_t Mismatched() const { return mismatched_; }
  std::size_t Beyond() const { return extra_; }
  std::size_t Missing() const { return missing_; }

 private:
  std::vector<RecordedExchange> recording_;
  bool timing_;
  std::size_t next_ = 0;
  std::size_t extra_ = 0;  // requests beyond the recording
  std::size_t mismatched_ = 0;
  std::size_t missing_ = 0;
  std::vector<std::string> differences_;
};

// "02 30 31 53 52"
std::string HexBytes(std::string_view bytes);

}  // namespace dravink::sim
