/*
 * Turns the latest samples into the lines of one terminal frame and works out the polling figures
 * shown beside them. WatchTable sets the order: title, heads, dispenser rows, a count of those
 * left out, then the rates. Every line is cut to the width as plain text, and colour goes in only
 * after that. PollRate works apart from the table: it holds poll times and turns them into a rate
 * when asked, which reaches the table as a plain number.
 */
#include "cli/output/watch_table.h"

#include <algorithm>
#include <cstdio>

#include "cli/output/records.h"

namespace dravink::cli {

namespace {

// The colour stays on until it is reset, so whoever puts this in a line must also append the
// reset, as Row does.
const char* LinkColour(uint8_t link) {
  switch (link) {
    case 1:
      return "\x1b[32m";  // green
    case 2:
      return "\x1b[31m";  // red
    default:
      return "\x1b[33m";  // yellow
  }
}

// A line cut to the terminal's width (every character is one byte and one
// column).
std::string Cut(std::string line, const WatchView& view) {
  // A width of zero or less means no limit. It is tested first because a negative one would turn
  // huge in the cast.
  if (view.size.columns > 0 && line.size() > static_cast<std::size_t>(view.size.columns))
    line.resize(static_cast<std::size_t>(view.size.columns));
  return line;
}

// A row cut to the width, its link status coloured.
std::string Row(const std::string& head, const std::string& link, uint8_t status,
                const std::string& tail, const WatchView& view) {
  // Cut before colouring: escape bytes take no column, but Cut would count them and could split a
  // sequence.
  const std::string row = Cut(head + link + tail, view);
  // Nothing to colour when the dispenser was never polled or when the cut fell before the link
  // text.
  if (!view.colour || status == 0 || head.size() >= row.size()) return row;
  // The cut may fall inside the link text: with head 10, link 14 and 20 columns, characters 10 to
  // 19 are coloured and the reset still follows.
  const std::size_t end = std::min(row.size(), head.size() + link.size());
  return row.substr(0, head.size()) + LinkColour(status) +
         row.substr(head.size(), end - head.size()) + "\x1b[0m" + row.substr(end);
}

// The state's words first, its code after them: a narrow terminal cuts the
// code, not the words.
std::string StateColumn(const Sample& x) {
  if (x.link == 0) return "waiting for the first poll";
  if (!x.error.empty()) return "gone: " + x.cause;
  if (x.stateLink != link::kStatusGood) return "--";
  const auto code = static_cast<uint8_t>(x.state.StateCode);
  return StateWords(code) + " (" + StateText(code).substr(0, 4) + ")";
}

std::string DispenserRow(const Sample& x, const Tally* tally, const WatchView& view) {
  char head[32];
  std::snprintf(head, sizeof head, "%4d %4d ", x.line, x.addr);
  char link[32];
  const bool lost = !x.error.empty();
  std::snprintf(link, sizeof link, "%-14s",
                lost          ? "device lost"
                : x.link == 0 ? "--"
                              : LinkMeaning(x.link));
  const bool good = x.stateLink == link::kStatusGood;
  std::string volume, money;
  // Both stay blank unless fuelling; a dash means fuelling whose latest exchange failed.
  if (x.fuelling) {
    volume = x.link == link::kStatusGood ? Fixed2(x.volume) : "--";
    money = x.link == link::kStatusGood ? Fixed2(x.money) : "--";
  }
  const std::string nozzle =
      good && x.state.StateNozzle > 0 ? std::to_string(x.state.StateNozzle) : "";
  char tail[64];
  std::snprintf(tail, sizeof tail, " %3s %8s %9s  ", nozzle.c_str(), volume.c_str(), money.c_str());
  std::string counts;
  if (tally) {
    char rate[32] = "--", text[80];
    if (tally->rate >= 0) std::snprintf(rate, sizeof rate, "%.1f", tally->rate);
    std::snprintf(text, sizeof text, "%7s %5lld %5lld  ", rate,
                  static_cast<long long>(tally->missing), static_cast<long long>(tally->rejected));
    counts = text;
  }
  // A lost device in red, as silence.
  return Row(head, link, lost ? link::kStatusNoAnswer : x.link, tail + counts + StateColumn(x),
             view);
}

// Polls per second are counted over this much of the latest time.
constexpr std::chrono::seconds kRateWindow{5};

}  // namespace

void Tally::Count(uint8_t link) {
  missing += link == link::kStatusNoAnswer;
  rejected += link == link::kStatusError;
}

void PollRate::Add(Time at) {
  if (first_ == Time{}) first_ = at;
  // Added before the trimming, so the deque is never empty in the loop: the newest time, compared
  // with itself, ends it.
  polls_.push_back(at);
  while (at - polls_.front() > kRateWindow) polls_.pop_front();
}

double PollRate::At(Time now) const {
  // The shorter of the time since the first poll and the window, so an early rate is not diluted:
  // 8 polls in the first 2 seconds give 4.0.
  const auto span = std::min<Time::duration>(
      now - first_, std::chrono::duration_cast<Time::duration>(kRateWindow));
  if (span < std::chrono::seconds(1)) return -1;
  // Filtered again here because only Add trims; once polls stop, the rate still sinks to zero.
  const auto recent =
      std::count_if(polls_.begin(), polls_.end(), [&](Time at) { return now - at <= span; });
  return static_cast<double>(recent) / std::chrono::duration<double>(span).count();
}

std::vector<std::string> WatchTable(const WatchView& view) {
  std::vector<std::string> frame;
  const std::size_t lines = view.rates.size();
  frame.push_back(Cut(!view.title.empty()
                          ? view.title
                          : "dravink watch: " + std::to_string(view.samples.size()) + " dispenser" +
                                (view.samples.size() == 1 ? "" : "s") + " on " +
                                std::to_string(lines) + " line" + (lines == 1 ? "" : "s") +
                                "; Ctrl-C ends",
                      view));
  const bool counted = !view.tallies.empty();
  // These widths mirror the formats in DispenserRow; change both together.
  frame.push_back(Cut(std::string("line addr link           noz   volume     money  ") +
                          (counted ? "polls/s  miss   rej  " : "") + "state",
                      view));

  // The title, the heads and the rates take three rows, the cursor one.
  std::size_t room = view.samples.size();
  if (view.size.rows > 0) {
    const std::size_t rows = static_cast<std::size_t>(view.size.rows);
    room = rows > 5 ? rows - 4 : 1;
  }
  const bool all = view.samples.size() <= room;
  // One row is given up for the count of the rest. With 24 terminal rows there is room for 20, so
  // of 30 dispensers 19 are shown and "11 more" follows. When some are left out room is at least
  // 1, so the subtraction cannot wrap.
  const std::size_t shown = all ? view.samples.size() : room - 1;
  for (std::size_t i = 0; i < shown; ++i)
    frame.push_back(DispenserRow(view.samples[i], counted ? &view.tallies.at(i) : nullptr, view));
  if (!all)
    frame.push_back(
        Cut("  ... and " + std::to_string(view.samples.size() - shown) + " more", view));

  std::string rates = "polls/s";
  for (const auto& [line, rate] : view.rates) {
    char text[48];
    if (rate < 0)
      std::snprintf(text, sizeof text, "  line %d: --", line);
    else
      std::snprintf(text, sizeof text, "  line %d: %.1f", line, rate);
    rates += text;
  }
  frame.push_back(Cut(rates, view));
  return frame;
}

}  // namespace dravink::cli
