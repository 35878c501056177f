// `dravink report`: trace files drawn as one page. The files are read line by
// line and merged in time order into a book of bounded size (counts, bins,
// histograms, the first marks and faults), and the page is drawn from it.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands/command.h"
#include "sim/replay.h"

namespace dravink::cli {

struct ReportSettings {
  std::vector<std::string> files;
  std::string output = "report.html";
  std::string svg;                  // the summary picture alone, besides
  std::optional<int64_t> from, to;  // µs since 1970, UTC
  std::vector<int32_t> addrs;       // none: every address
  int32_t timeout = 0;              // ms beyond the wire time; 0: the tools'
};

// The report's options on cmd; chosen, it runs alone, on its files.
Choose AddReportOptions(CLI::App& cmd, bool oneShot);

// 0 when the page (and the picture) are written; 1 when a file cannot be
// read or written, with the reason on err.
int RunReport(const ReportSettings& settings, std::ostream& err);

// ------------------------------------------------------------ the book

enum class Outcome : uint8_t { kGood, kNoReply, kRejected, kOtherAddress, kLate };
inline constexpr int kOutcomes = 5;

struct OutcomeFacts {
  const char* name;    // in the page's classes: "no-reply"
  const char* words;   // "no reply"
  const char* colour;  // #rrggbb
};
extern const std::array<OutcomeFacts, kOutcomes> kOutcomeFacts;

// How an exchange ended, as its trace lines tell it.
Outcome OutcomeOf(const sim::RecordedExchange& e);

// One exchange drawn as a mark.
struct Mark {
  int64_t at = 0;        // µs since 1970
  int64_t latency = -1;  // µs; negative: no reply
  Outcome outcome = Outcome::kGood;
  uint32_t row = 0;
  std::string text;  // request, reply, their meaning, the latency
};

// Counts per outcome and the highest latency of one stretch of time.
struct Bin {
  std::array<uint32_t, kOutcomes> counts{};
  int64_t latencyMax = -1;
};

struct StateRun {
  int64_t from = 0;   // µs since 1970
  uint8_t state = 0;  // the class of the state code
};

struct Silence {
  int64_t from = 0, length = 0;  // µs
};

struct ReportRow {
  std::string device;
  int32_t addr = 0;
  std::array<int64_t, kOutcomes> counts{};
  int64_t exchanges = 0;
  std::vector<uint32_t> latencies;  // a histogram in steps of kLatencyStep
  int64_t latencyMax = -1;
  int64_t last = -1;  // the last request's time
  Silence longest;
  std::vector<Silence> gaps;  // the longest silences over kGap, the first kGapLimit
  int64_t gapCount = 0;
  std::vector<StateRun> states;
  std::vector<Bin> bins;
};

// Everything the page shows, in bounded memory.
class ReportBook {
 public:
  static constexpr std::size_t kMarkLimit = 20000;  // beyond: bins only
  static constexpr std::size_t kBinLimit = 1600;
  static constexpr std::size_t kFaultLimit = 1000;
  static constexpr std::size_t kStateLimit = 20000;  // state changes per row
  static constexpr std::size_t kGapLimit = 200;
  static constexpr int64_t kLatencyStep = 100;         // µs
  static constexpr std::size_t kLatencySteps = 20000;  // up to 2 s
  static constexpr int64_t kGap = 2'000'000;           // µs without a poll

  explicit ReportBook(const ReportSettings& settings);

  // Reads the files (each in time order) merged in time order; false with
  // the reason in error when one cannot be read.
  bool Read(const std::vector<std::pair<std::string, std::istream*>>& files, std::string& error);
  void Add(const sim::RecordedExchange& e);

  const std::map<std::pair<std::string, int32_t>, uint32_t>& RowIndex() const { return index_; }
  const std::vector<ReportRow>& Rows() const { return rows_; }
  // Every exchange as a mark, or none when there were more than kMarkLimit.
  const std::vector<Mark>& Marks() const { return marks_; }
  bool Binned() const { return binned_; }
  const std::vector<Mark>& Faults() const { return faults_; }
  int64_t FaultCount() const { return faultCount_; }
  const std::vector<std::string>& Heads() const { return heads_; }
  int64_t First() const { return first_; }
  int64_t Last() const { return last_; }
  int64_t BinStart() const { return first_; }
  int64_t BinWidth() const { return binWidth_; }
  int64_t Exchanges() const { return exchanges_; }
  int64_t Timeout() const { return timeoutUs_; }  // the tools' wait for an S reply, µs
  const ReportSettings& Settings() const { return settings_; }

 private:
  void AddToBins(ReportRow& row, int64_t at, Outcome outcome, int64_t latency);

  const ReportSettings& settings_;
  std::map<std::pair<std::string, int32_t>, uint32_t> index_;  // device, address → row
  std::vector<ReportRow> rows_;
  std::vector<Mark> marks_;
  bool binned_ = false;
  std::vector<Mark> faults_;
  int64_t faultCount_ = 0;
  std::vector<std::string> heads_;
  int64_t first_ = -1, last_ = -1;
  int64_t binWidth_ = 1000;  // µs, doubled while the bins would be too many
  int64_t exchanges_ = 0;
  int64_t timeoutUs_ = 0;
  int64_t untimed_ = 0;  // exchanges of lines without a time, one µs apart
};

// The page, and the summary picture alone (rows and latency).
void WritePage(const ReportBook& book, std::ostream& out);
void WriteSummarySvg(const ReportBook& book, std::ostream& out);

}  // namespace dravink::cli
