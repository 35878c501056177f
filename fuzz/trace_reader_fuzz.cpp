// The reader of recorded traces that the simulator's replay plays: any text
// as a trace file. Every exchange it finds has a request from a line of the
// text, in the order of the lines, and plays back as recorded.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace dravink::sim;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<RecordedExchange> recording = ParseRecording(text);
  std::size_t lines = 1, line = 0;
  for (const char c : text) lines += c == '\n';
  for (const RecordedExchange& e : recording) {
    if (e.request.empty() || e.line <= line || e.line > lines) std::abort();
    line = e.line;
  }
  ReplayPlayer player(recording, true);
  for (const RecordedExchange& e : recording)
    if (player.Take(e.request).bytes != e.reply.value_or("")) std::abort();
  player.Finish();
  if (!player.Differences().empty()) std::abort();
  return 0;
}
