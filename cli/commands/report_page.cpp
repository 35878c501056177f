// The report's page: inline SVG drawn here with whole numbers only (the same
// bytes from every build), a little plain JavaScript for zoom and hover.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/commands/report.h"
#include "cli/output/records.h"
#include "cli/output/trace.h"
#include "link/line_facts.h"

namespace dravink::cli {

namespace {

// The plot covers x 190 to 1190 in every row. A row takes 10 + 22 + 64 + 18 = 114 pixels, so row r
// starts at y 34 + 114 r. Of the 18 spare pixels, 4 separate the marks from the chart and the
// other 14 separate one row from the next.
constexpr int64_t kLeft = 190;    // the rows' names
constexpr int64_t kWidth = 1000;  // the time axis
// The page's script redraws the ticks with fixed numbers: lines from y 28 and labels at y 24,
// which are kAxis - 6 and kAxis - 10 in Axis. A change here has to be made there too, or the axis
// jumps as soon as the script runs.
constexpr int64_t kAxis = 34;
constexpr int64_t kBand = 10, kMarks = 22, kChart = 64, kRowGap = 18;
constexpr int64_t kRowHeight = kBand + kMarks + kChart + kRowGap;

// The bands' states: the classes of the state codes, and their colours.
struct Band {
  uint8_t state;
  const char* colour;
};
// Fuelling and started share one colour on purpose of the key: WritePage leaves kStateStarted out
// of its list of states, so the colour appears there once. Giving it a colour of its own means
// dropping that exception.
constexpr Band kBands[] = {
    {link::kStateFree, "#d8e8d0"},      {link::kStateNozzleLifted, "#f4e19a"},
    {link::kStateDoseTaken, "#f7c483"}, {link::kStateFuelling, "#8ec5f0"},
    {link::kStateStarted, "#8ec5f0"},   {link::kStateDoseEnded, "#c6b3e6"},
};

// Makes text fit for element content and for attributes in double quotes. An apostrophe passes
// unchanged, so the result does not belong in an attribute quoted with apostrophes.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Num(int64_t v) {
  return std::to_string(v);
}

// µs as milliseconds with three decimals: "12.345".
std::string Ms(int64_t us) {
  // The sign is written apart from the digits because whole-number division drops it for small
  // values: -5 / 1000 is 0, yet -5 µs has to read "-0.005". It also keeps the remainder positive,
  // so that %03lld pads it properly.
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%03lld", us < 0 ? "-" : "",
                static_cast<long long>((us < 0 ? -us : us) / 1000),
                static_cast<long long>((us < 0 ? -us : us) % 1000));
  return text;
}

// µs as seconds with one decimal: "12.3 s".
std::string Seconds(int64_t us) {
  char text[48];
  // Cuts off and does not round: 12,399,999 µs gives 12 and 123 % 10 = 3, so "12.3 s".
  std::snprintf(text, sizeof text, "%lld.%lld s", static_cast<long long>(us / 1000000),
                static_cast<long long>(us / 100000 % 10));
  return text;
}

// A silence: in milliseconds below ten seconds.
std::string Duration(int64_t us) {
  // The limit itself already counts as seconds: 9,999,999 µs reads "9999.999 ms", 10,000,000 µs
  // reads "10.0 s".
  return us < 10'000'000 ? Ms(us) + " ms" : Seconds(us);
}

std::string Utc(int64_t us) {
  // The tick of system_clock differs between platforms, and a conversion to a coarser tick is not
  // implicit, hence the explicit cast. Axis cuts 12 characters from position 11 out of this text
  // for its labels, so it depends on the layout of the result.
  return TimestampMicros(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::microseconds(us))));
}

// Maps time to pixels in whole numbers, rounding down. With a span of 2,000,000 µs, a moment
// 500,000 µs after first lies at 190 + 250 = 440. The span must be above 0, which FrameOf ensures.
// The product with kWidth fits 64 bits for spans up to about 292 years.
struct Frame {
  int64_t first, span;  // µs
  int64_t X(int64_t at) const { return kLeft + (at - first) * kWidth / span; }
  // A width that would round to 0 is raised to least, so that short things stay visible: 300 µs in
  // a span of 2 s is 0 pixels and becomes 1, or 2 for a mark.
  int64_t W(int64_t us, int64_t least = 1) const {
    return std::max<int64_t>(least, us * kWidth / span);
  }
};

// An empty book has First and Last at -1, which gives first 0 and, through the lower limit, a span
// of 1000 µs. The same limit covers a recording whose first and last times are equal, so X and W
// never divide by zero.
Frame FrameOf(const ReportBook& book) {
  const int64_t first = std::max<int64_t>(book.First(), 0);
  return {first, std::max<int64_t>(book.Last() - first, 1000)};
}

// A state that is not in kBands gets a light grey, so its stretch is still drawn and its title
// still names it.
const char* BandColour(uint8_t state) {
  for (const Band& b : kBands)
    if (b.state == state) return b.colour;
  return "#eeeeee";
}

// A row's latency scale: the time-out and a little above, or its highest.
int64_t Scale(const ReportBook& book, const ReportRow& row) {
  // With a time-out of 25,000 µs and a highest latency of 40,000 µs the scale is 44,000 µs. Rows
  // divides by the result, so the time-out or the highest latency has to be at least 1 µs.
  return std::max(book.Timeout(), row.latencyMax) * 11 / 10;
}

// Walks the histogram until per1000 thousandths of the replies are behind it. Returns -1 for a row
// without latencies, which Summary prints as "--".
int64_t Quantile(const ReportRow& row, int64_t per1000) {
  int64_t total = 0;
  for (const uint32_t n : row.latencies) total += n;
  if (total == 0) return -1;
  // Rounds the rank up, so it is at least 1 for a positive per1000: of 7 latencies the median is
  // number (3500 + 999) / 1000 = 4, and the 95th percentile is number (6650 + 999) / 1000 = 7.
  // Step 123 then stands for 12,300 µs.
  const int64_t wanted = (total * per1000 + 999) / 1000;
  int64_t seen = 0;
  for (std::size_t i = 0; i < row.latencies.size(); ++i) {
    seen += row.latencies[i];
    if (seen >= wanted)  // the step's low end: to a tenth of a millisecond
      return std::min<int64_t>(static_cast<int64_t>(i) * ReportBook::kLatencyStep, row.latencyMax);
  }
  // Reached only for a per1000 above 1000; up to there the wanted rank is at most the total, and
  // the loop has returned.
  return row.latencyMax;
}

std::string RowName(const ReportRow& row) {
  return (row.device.empty() ? std::string("line") : row.device) + " addr " +
         (row.addr < 0 ? std::string("??") : Num(row.addr));
}

// Ticks of the whole axis, as the page's script draws them when zoomed.
void Axis(const ReportBook& book, const Frame& f, int64_t height, std::ostream& out) {
  // The script empties this group by its id and fills it again for the current view. The ticks
  // drawn here are what the summary picture shows, and the page too when scripts do not run.
  out << "<g id=\"axis\">";
  for (int i = 0; i <= 10; ++i) {
    // Multiplies before dividing, so that the tenth step lands exactly on the end: a span of 1005
    // µs ends at 1005, where ten steps of 1005 / 10 would stop at 1000.
    const int64_t at = f.first + f.span * i / 10;
    const int64_t x = f.X(at);
    out << "<line x1=\"" << x << "\" y1=\"" << kAxis - 6 << "\" x2=\"" << x << "\" y2=\"" << height
        << "\" class=\"tick\"/><text x=\"" << x << "\" y=\"" << kAxis - 10
        << "\" class=\"ticklabel\">" << Utc(at).substr(11, 12) << "</text>";
  }
  out << "</g>";
  (void)book;
}

// The summary picture: per row its states, its exchanges (marks, or bins),
// the silences, and its latency below them with the time-out.
void Rows(const ReportBook& book, std::ostream& out) {
  const Frame f = FrameOf(book);
  const auto& rows = book.Rows();
  const int64_t height = kAxis + kRowHeight * static_cast<int64_t>(rows.size()) + 4;
  // The data attributes are the script's input: it reads the start, the span, the left edge, the
  // plot's width and whether there are bins from here and not from constants of its own. The
  // namespace is needed for the picture as a file of its own.
  out << "<svg id=\"rows\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kLeft + kWidth + 20
      << "\" height=\"" << height << "\" data-first=\"" << f.first << "\" data-span=\"" << f.span
      << "\" data-left=\"" << kLeft << "\" data-width=\"" << kWidth << "\" data-binned=\""
      << (book.Binned() ? 1 : 0) << "\">\n";
  // The styles sit inside the picture so that it keeps its look as a separate file. Within the
  // page they hold for the whole document, which is how the texts of RowCharts get their font.
  out << "<style>text{font:11px "
         "sans-serif;fill:#222}.tick{stroke:#ddd}.ticklabel{text-anchor:middle;"
         "fill:#555}.timeout{stroke:#d22f2f;stroke-dasharray:4 3}.lat{fill:#333}.latmax{fill:none;"
         "stroke:#333}.gap{fill:url(#hatch);opacity:.7}.frame{font:10px monospace;fill:#000}";
  for (const OutcomeFacts& o : kOutcomeFacts) out << "." << o.name << "{fill:" << o.colour << "}";
  out << "</style>\n<defs><pattern id=\"hatch\" width=\"6\" height=\"6\" "
         "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\"><rect width=\"3\" "
         "height=\"6\" fill=\"#999\"/></pattern><clipPath id=\"plot\"><rect x=\""
      << kLeft << "\" y=\"0\" width=\"" << kWidth << "\" height=\"" << height
      << "\"/></clipPath></defs>\n";
  // Drawn before the clipped group and outside it: the labels are centred on their ticks, so the
  // first and the last reach beyond the plot's edges and would be cut. The clipping itself keeps
  // zoomed marks from running over the names at the left.
  Axis(book, f, height, out);
  out << "\n<g clip-path=\"url(#plot)\">\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ReportRow& row = rows[r];
    const int64_t top = kAxis + kRowHeight * static_cast<int64_t>(r);
    const int64_t marksTop = top + kBand, chartTop = marksTop + kMarks + 4;
    const int64_t scale = Scale(book, row);
    // Height for a latency: 0 lies on the chart's base line, the full scale at its top, and
    // anything higher is held at the top. With a scale of 27,500 µs, 12,500 µs is 12,500 * 64 /
    // 27,500 = 29 pixels above the base line.
    const auto y = [&](int64_t latency) {
      return chartTop + kChart - std::min(latency, scale) * kChart / scale;
    };
    // The script groups marks by the id of their parent element to decide whether a row has room
    // for frame bytes, so marks must stay direct children of this group.
    out << "<g class=\"row\" id=\"row" << r << "\">";
    for (std::size_t i = 0; i < row.states.size(); ++i) {
      const StateRun& s = row.states[i];
      // A run stores only its start: it lasts until the next run begins, and the last one until
      // the end of the book.
      const int64_t end = i + 1 < row.states.size() ? row.states[i + 1].from : book.Last();
      // data-t and data-d carry the time from the start and the length in µs. The script computes
      // positions from these when zooming, not from the x and width written here, which are
      // already rounded to pixels.
      out << "<rect class=\"band\" data-t=\"" << s.from - f.first << "\" data-d=\"" << end - s.from
          << "\" x=\"" << f.X(s.from) << "\" y=\"" << top << "\" width=\"" << f.W(end - s.from)
          << "\" height=\"" << kBand - 2 << "\" fill=\"" << BandColour(s.state) << "\"><title>"
          << Escaped(StateWords(s.state)) << " from " << Utc(s.from) << "</title></rect>";
    }
    out << "\n";
    for (const Silence& g : row.gaps)
      out << "<rect class=\"gap\" data-t=\"" << g.from - f.first << "\" data-d=\"" << g.length
          << "\" x=\"" << f.X(g.from) << "\" y=\"" << marksTop << "\" width=\"" << f.W(g.length)
          << "\" height=\"" << kMarks << "\"><title>no poll for " << Seconds(g.length) << " from "
          << Utc(g.from) << "</title></rect>";
    out << "\n";
    // An exchange from its request to its reply, or to the time-out.
    const auto mark = [&](const Mark& m, const char* kind) {
      // A request without a reply is drawn as wide as the time the tools waited for one.
      const int64_t d = m.latency >= 0 ? m.latency : book.Timeout();
      // The script reads the title back: once at most 11 marks of a row are in view, it takes the
      // title's second line, drops what stands up to "-> " and shows the bytes before the next
      // three spaces. A line break put before m.text, or another layout of it, changes those
      // labels. The least width of 2 matches the script's own for single marks.
      out << "<rect class=\"" << kind << " " << kOutcomeFacts[static_cast<int>(m.outcome)].name
          << "\" data-t=\"" << m.at - f.first << "\" data-d=\"" << d << "\" x=\"" << f.X(m.at)
          << "\" y=\"" << marksTop << "\" width=\"" << f.W(d, 2) << "\" height=\"" << kMarks
          << "\"><title>" << Escaped(Utc(m.at)) << " " << Escaped(m.text) << "</title></rect>\n";
    };
    if (!book.Binned()) {
      std::string points;
      for (const Mark& m : book.Marks()) {
        if (m.row != r) continue;
        mark(m, "mark");
        // A late reply keeps its mark but gets no dot in the latency chart; neither does an
        // exchange without a reply.
        if (m.latency >= 0 && m.outcome != Outcome::kLate)
          points += "<rect class=\"lat\" data-t=\"" + Num(m.at - f.first) + "\" x=\"" +
                    Num(f.X(m.at) - 1) + "\" y=\"" + Num(y(m.latency) - 1) +
                    "\" width=\"2\" height=\"2\"/>";
      }
      out << points << "\n";
    } else {
      // Bins: counts per outcome stacked, the highest latency of each.
      uint32_t most = 1;
      for (const Bin& b : row.bins) {
        uint32_t n = 0;
        for (const uint32_t c : b.counts) n += c;
        most = std::max(most, n);
      }
      std::string path;
      for (std::size_t i = 0; i < row.bins.size(); ++i) {
        const Bin& b = row.bins[i];
        const int64_t at = book.BinStart() + static_cast<int64_t>(i) * book.BinWidth();
        uint32_t n = 0;
        for (const uint32_t c : b.counts) n += c;
        if (n == 0) continue;
        out << "<g class=\"bins\"><title>" << Utc(at) << " + " << Seconds(book.BinWidth());
        for (int k = 0; k < kOutcomes; ++k)
          if (b.counts[k]) out << ", " << b.counts[k] << " " << kOutcomeFacts[k].words;
        if (b.latencyMax >= 0) out << "; latency up to " << Ms(b.latencyMax) << " ms";
        out << "</title>";
        int64_t bottom = marksTop + kMarks;
        for (int k = 0; k < kOutcomes; ++k) {
          if (!b.counts[k]) continue;
          // At least one pixel, so that a single fault among many good exchanges can be seen: 1 of
          // 4000 would be 22 / 4000 = 0. A full stack can therefore rise a little above the band.
          // The count is widened to 64 bits before the multiplication.
          const int64_t h = std::max<int64_t>(1, int64_t{b.counts[k]} * kMarks / most);
          bottom -= h;
          out << "<rect class=\"bin " << kOutcomeFacts[k].name << "\" data-t=\"" << at - f.first
              << "\" data-d=\"" << book.BinWidth() << "\" x=\"" << f.X(at) << "\" y=\"" << bottom
              << "\" width=\"" << f.W(book.BinWidth()) << "\" height=\"" << h << "\"/>";
        }
        out << "</g>\n";
        // Bins without a latency add no point, so the line runs straight from the bin before to
        // the one after. The path carries no times for the script to move it by, which is why the
        // script hides it while zoomed in.
        if (b.latencyMax >= 0)
          path += (path.empty() ? "M" : " L") + Num(f.X(at)) + " " + Num(y(b.latencyMax));
      }
      if (!path.empty()) out << "<path class=\"latmax\" d=\"" << path << "\"/>\n";
      // The faults listed, over the bins: a fault's link shows its frames.
      for (const Mark& m : book.Faults())
        if (m.row == r) mark(m, "fault-mark");
    }
    out << "</g>\n";
  }
  out << "</g>\n";
  // Names, the latency scale and the time-out, outside the clipped plot.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ReportRow& row = rows[r];
    const int64_t top = kAxis + kRowHeight * static_cast<int64_t>(r);
    const int64_t chartTop = top + kBand + kMarks + 4;
    const int64_t scale = Scale(book, row);
    const int64_t timeoutY = chartTop + kChart - std::min(book.Timeout(), scale) * kChart / scale;
    out << "<text x=\"4\" y=\"" << top + kBand + 15 << "\">" << Escaped(RowName(row))
        << "</text><text x=\"4\" y=\"" << chartTop + 12 << "\">latency, up to " << Ms(scale)
        << " ms</text><line class=\"timeout\" x1=\"" << kLeft << "\" y1=\"" << timeoutY
        << "\" x2=\"" << kLeft + kWidth << "\" y2=\"" << timeoutY << "\"/><text x=\"4\" y=\""
        << chartTop + 26 << "\" fill=\"#d22f2f\">time-out " << Ms(book.Timeout())
        << " ms</text><line x1=\"" << kLeft << "\" y1=\"" << chartTop + kChart << "\" x2=\""
        << kLeft + kWidth << "\" y2=\"" << chartTop + kChart << "\" stroke=\"#999\"/>\n";
  }
  out << "</svg>\n";
}

// Per row: the latency histogram, and polls per second over time.
void RowCharts(const ReportBook& book, const ReportRow& row, std::ostream& out) {
  constexpr int64_t kColumns = 60, kHeight = 80, kChartWidth = 480;
  // Columns a whole number of steps wide, up to the highest latency.
  constexpr int64_t kStep = ReportBook::kLatencyStep;
  const int64_t top = std::max<int64_t>(row.latencyMax, 1);
  // For a highest latency of 12,345 µs: 12,405 / 60 = 206, rounded up to whole steps 300 µs.
  // Columns of 206 µs would take in now two steps, now three, and show stripes that are not in the
  // data. The + 1 keeps the highest value inside: 6000 µs gives 200 and not 100, where it would
  // fall into a column 60 that does not exist.
  const int64_t wide = ((top + 1 + kColumns - 1) / kColumns + kStep - 1) / kStep * kStep;
  std::vector<int64_t> columns(kColumns, 0);
  for (std::size_t i = 0; i < row.latencies.size(); ++i) {
    if (!row.latencies[i]) continue;
    const int64_t us = static_cast<int64_t>(i) * kStep;
    // Steps beyond the scale are counted in the last column instead of past the end of the vector.
    columns[static_cast<std::size_t>(std::min<int64_t>(us / wide, kColumns - 1))] +=
        row.latencies[i];
  }
  const int64_t most = std::max<int64_t>(1, *std::max_element(columns.begin(), columns.end()));
  out << "<svg class=\"hist\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kChartWidth + 20
      << "\" height=\"" << kHeight + 30 << "\">";
  for (int64_t c = 0; c < kColumns; ++c) {
    if (!columns[c]) continue;
    const int64_t h = std::max<int64_t>(1, columns[c] * kHeight / most);
    // A column is 480 / 60 = 8 pixels wide, of which 7 are filled and 1 separates it from the
    // next.
    out << "<rect x=\"" << 10 + c * kChartWidth / kColumns << "\" y=\"" << 10 + kHeight - h
        << "\" width=\"" << kChartWidth / kColumns - 1 << "\" height=\"" << h
        << "\" fill=\"#3c9a3c\"><title>" << Ms(c * wide) << " to " << Ms((c + 1) * wide)
        << " ms: " << columns[c] << "</title></rect>";
  }
  out << "<text x=\"10\" y=\"" << kHeight + 25 << "\">0 ms</text><text x=\"" << kChartWidth - 60
      << "\" y=\"" << kHeight + 25 << "\">" << Ms(wide * kColumns) << " ms</text></svg>\n";

  // Polls per second, over at least a second each.
  const int64_t group = std::max<int64_t>(1, (1000000 + book.BinWidth() - 1) / book.BinWidth());
  const int64_t window = group * book.BinWidth();
  std::vector<int64_t> tenths;  // of polls per second
  for (std::size_t i = 0; i < row.bins.size(); i += static_cast<std::size_t>(group)) {
    int64_t n = 0;
    for (std::size_t j = i; j < std::min(row.bins.size(), i + static_cast<std::size_t>(group)); ++j)
      for (const uint32_t c : row.bins[j].counts) n += c;
    // Tenths of polls per second keep one decimal without floating point: 20 polls in 1,024,000 µs
    // give 195, written as 19.5 when that is the highest.
    tenths.push_back(n * 10000000 / window);
  }
  // At least 1, since the heights below are divided by it, also for a row without bins or without
  // polls.
  const int64_t fastest =
      std::max<int64_t>(1, tenths.empty() ? 1 : *std::max_element(tenths.begin(), tenths.end()));
  std::string path;
  for (std::size_t i = 0; i < tenths.size(); ++i) {
    const int64_t x = 10 + static_cast<int64_t>(i) * kChartWidth /
                               static_cast<int64_t>(std::max<std::size_t>(tenths.size(), 1));
    path += (path.empty() ? "M" : " L") + Num(x) + " " +
            Num(10 + kHeight - tenths[i] * kHeight / fastest);
  }
  out << "<svg class=\"rate\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kChartWidth + 20
      << "\" height=\"" << kHeight + 30 << "\"><path d=\"" << path
      << "\" fill=\"none\" stroke=\"#2f7fd2\"/><text x=\"10\" y=\"" << kHeight + 25
      << "\">polls per second, up to " << fastest / 10 << "." << fastest % 10 << ", each over "
      << Seconds(window) << "</text></svg>\n";
}

void Summary(const ReportBook& book, std::ostream& out) {
  out << "<table id=\"summary\"><tr><th>row</th><th>exchanges</th>";
  // The outcome columns follow the order of kOutcomeFacts here and in the rows below, where counts
  // are indexed by the same number. The colour of the key squares comes from the rules WritePage
  // writes.
  for (const OutcomeFacts& o : kOutcomeFacts)
    out << "<th><span class=\"key " << o.name << "\"></span>" << o.words << "</th>";
  out << "<th>latency median</th><th>95th</th><th>max</th><th>longest silence</th>"
         "<th>silences over "
      << Seconds(ReportBook::kGap) << "</th></tr>\n";
  for (const ReportRow& row : book.Rows()) {
    out << "<tr class=\"summary-row\"><td>" << Escaped(RowName(row)) << "</td><td>" << row.exchanges
        << "</td>";
    for (int k = 0; k < kOutcomes; ++k)
      out << "<td class=\"count " << kOutcomeFacts[k].name << "-count\">" << row.counts[k]
          << "</td>";
    for (const int64_t q : {Quantile(row, 500), Quantile(row, 950), row.latencyMax})
      out << "<td>" << (q < 0 ? "--" : Ms(q) + " ms") << "</td>";
    out << "<td>"
        << (row.longest.length ? Duration(row.longest.length) + " from " + Utc(row.longest.from)
                               : "--")
        << "</td><td>" << row.gapCount << "</td></tr>\n";
  }
  out << "</table>\n";
}

void Faults(const ReportBook& book, std::ostream& out) {
  const Frame f = FrameOf(book);
  out << "<h2>Faults: " << book.FaultCount() << "</h2>\n<ol id=\"faults\">\n";
  for (const Mark& m : book.Faults()) {
    // Drops the first line of the mark's text. Without a line break find returns npos, and npos +
    // 1 wraps to 0, so the whole text is kept.
    const std::string text = m.text.substr(m.text.find('\n') + 1);
    const int64_t rel = m.at - f.first;
    // The link opens 50 ms before the fault and 150 ms after it. A fault 30,000 µs after the start
    // gets from=0 and to=180000. The lower limit of 0 matters because the script accepts digits
    // only: a minus sign would not match, and the whole recording would be shown.
    out << "<li><a href=\"#from=" << std::max<int64_t>(rel - 50000, 0) << "&amp;to=" << rel + 150000
        << "\">" << Utc(m.at) << "</a> " << Escaped(RowName(book.Rows()[m.row]))
        << " <b class=\"fault " << kOutcomeFacts[static_cast<int>(m.outcome)].name << "-text\">"
        << kOutcomeFacts[static_cast<int>(m.outcome)].words << "</b> <code>" << Escaped(text)
        << "</code></li>\n";
  }
  out << "</ol>\n";
  // The list is bounded by the book while the count goes on, so the difference is the number of
  // faults left out.
  if (book.FaultCount() > static_cast<int64_t>(book.Faults().size()))
    out << "<p>and " << book.FaultCount() - static_cast<int64_t>(book.Faults().size())
        << " more; draw a shorter time with --from and --to to list them</p>\n";
}

// Zoom (drag on the rows, a fault's link, #from=&to= in µs from the start)
// and the frames' own bytes once there is room for them.
constexpr const char* kScript = R"js(
(function () {
  var errors = 0;
  window.addEventListener('error', function () {
    errors++;
    document.body.setAttribute('data-errors', String(errors));
  });
  var svg = document.getElementById('rows');
  var first = Number(svg.getAttribute('data-first'));
  var whole = Number(svg.getAttribute('data-span'));
  var left = Number(svg.getAttribute('data-left'));
  var width = Number(svg.getAttribute('data-width'));
  var binned = svg.getAttribute('data-binned') === '1';
  var timed = [].slice.call(svg.querySelectorAll('[data-t]'));
  var axis = document.getElementById('axis');
  var note = document.getElementById('zoomnote');
  var ns = 'http://www.w3.org/2000/svg';
  var view = [0, whole];
  function utc(us) {
    var d = new Date(Math.floor((first + us) / 1000));
    return d.toISOString().substring(11, 23);
  }
  function el(name, attrs, text) {
    var e = document.createElementNS(ns, name);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function draw(a, b) {
    if (!(b > a)) b = a + 1000;
    view = [a, b];
    var k = width / (b - a);
    var frames = svg.querySelectorAll('.frame');
    for (var i = 0; i < frames.length; i++) frames[i].remove();
    var roomy = {};
    timed.forEach(function (e) {
      var t = Number(e.getAttribute('data-t'));
      var d = Number(e.getAttribute('data-d') || 0);
      var shown = t + d >= a && t <= b;
      e.style.display = shown ? '' : 'none';
      if (!shown) return;
      var x = left + (t - a) * k;
      if (e.classList.contains('lat')) {
        e.setAttribute('x', (x - 1).toFixed(1));
        return;
      }
      var single = e.classList.contains('mark') || e.classList.contains('fault-mark');
      var w = Math.max(single ? 2 : 1, d * k);
      e.setAttribute('x', x.toFixed(1));
      e.setAttribute('width', w.toFixed(1));
      if (single) {
        var row = e.parentNode.id;
        (roomy[row] = roomy[row] || []).push([e, x, w]);
      }
    });
    // A row shows its frames' bytes when there is room for each.
    var labels = [];
    for (var row in roomy) if (roomy[row].length * 90 <= width) labels = labels.concat(roomy[row]);
    labels.forEach(function (r) {
      var lines = r[0].textContent.split('\n');
      var bytes = (lines[1] || '').replace(/^.*?-> /, '').split('   ')[0];
      var y = Number(r[0].getAttribute('y')) + 15;
      var text = el('text', {x: (r[1] + 2).toFixed(1), y: String(y), 'class': 'frame'}, bytes);
      r[0].parentNode.appendChild(text);
    });
    while (axis.firstChild) axis.removeChild(axis.firstChild);
    var h = svg.getAttribute('height');
    for (var i = 0; i <= 10; i++) {
      var t = a + (b - a) * i / 10, x = left + (t - a) * k;
      axis.appendChild(el('line', {x1: x, y1: 28, x2: x, y2: h, 'class': 'tick'}));
      axis.appendChild(el('text', {x: x, y: 24, 'class': 'ticklabel'}, utc(t)));
    }
    var path = svg.querySelectorAll('.latmax');
    for (var p = 0; p < path.length; p++) path[p].style.display = b - a < whole ? 'none' : '';
    note.textContent = (b - a >= whole ? 'the whole recording' : utc(a) + ' to ' + utc(b)) +
        (binned && b - a < whole ? ': bins as in the whole view; for single frames run ' +
         'dravink report --from ' + new Date(Math.floor((first + a) / 1000)).toISOString() +
         ' --to ' + new Date(Math.ceil((first + b) / 1000)).toISOString() : '');
  }
  function fromHash() {
    var m = /from=(\d+)&to=(\d+)/.exec(location.hash);
    if (m) draw(Number(m[1]), Number(m[2])); else draw(0, whole);
  }
  window.addEventListener('hashchange', fromHash);
  var start = null;
  function at(ev) {
    var box = svg.getBoundingClientRect();
    return view[0] + (ev.clientX - box.left - left) / width * (view[1] - view[0]);
  }
  svg.addEventListener('mousedown', function (ev) { start = at(ev); });
  svg.addEventListener('mouseup', function (ev) {
    if (start === null) return;
    var end = at(ev), a = Math.max(0, Math.min(start, end)), b = Math.max(start, end);
    start = null;
    if (b - a > 100) location.hash = 'from=' + Math.round(a) + '&to=' + Math.round(b);
  });
  document.getElementById('whole').addEventListener('click', function () {
    location.hash = 'from=0&to=' + whole;
  });
  document.getElementById('out').addEventListener('click', function () {
    var mid = (view[0] + view[1]) / 2, half = Math.min(whole, (view[1] - view[0]) * 2) / 2;
    var a = Math.max(0, mid - half);
    location.hash = 'from=' + Math.round(a) + '&to=' + Math.round(a + 2 * half);
  });
  fromHash();
  document.body.setAttribute('data-ready', 'yes');
})();
)js";

}  // namespace

void WriteSummarySvg(const ReportBook& book, std::ostream& out) {
  // An XML declaration must be the very first thing in a file, so it is written here and not by
  // Rows, whose output also goes into the middle of the page.
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Rows(book, out);
}

void WritePage(const ReportBook& book, std::ostream& out) {
  const Frame f = FrameOf(book);
  // The policy allows inline styles and scripts and nothing else: an external script, font or
  // picture added to the page would not load until this line permits it.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
         "'unsafe-inline'; script-src 'unsafe-inline'\">\n<title>dravink report</title>\n<style>\n"
         "body{font:13px sans-serif;margin:16px;color:#222}h1{font-size:18px}h2{font-size:15px;"
         "margin-top:22px}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px "
         "6px;text-align:right}td:first-child{text-align:left}.key{display:inline-block;width:10px;"
         "height:10px;margin-right:4px}#faults code{white-space:pre-wrap}#zoombar{margin:6px 0}"
         "#rows{user-select:none;cursor:crosshair}.charts{display:flex;gap:12px}";
  // The outcome rules in Rows set fill, which colours SVG shapes only. The key squares and the
  // fault names are HTML and need background and color.
  for (const OutcomeFacts& o : kOutcomeFacts)
    out << ".key." << o.name << "{background:" << o.colour << "}." << o.name
        << "-text{color:" << o.colour << "}";
  out << "\n</style></head><body>\n<h1>dravink report</h1>\n<ul id=\"heads\">\n";
  for (const std::string& head : book.Heads()) out << "<li>" << Escaped(head) << "</li>\n";
  out << "</ul>\n<p id=\"span\">";
  // Without exchanges the book's times are still -1, so no range is written.
  if (book.Exchanges() == 0)
    out << "no exchanges";
  else
    out << Utc(f.first) << " to " << Utc(book.Last()) << " (" << Seconds(book.Last() - f.first)
        << "), " << book.Exchanges() << " exchanges"
        << (book.Binned() ? ", drawn in bins of " + Seconds(book.BinWidth()) : std::string());
  out << "</p>\n<p>";
  for (int k = 0; k < kOutcomes; ++k)
    out << "<span class=\"key " << kOutcomeFacts[k].name << "\"></span>" << kOutcomeFacts[k].words
        << " &nbsp; ";
  out << "<br>states: ";
  for (const Band& b : kBands)
    if (b.state != link::kStateStarted)
      out << "<span class=\"key\" style=\"background:" << b.colour << "\"></span>"
          << Escaped(StateWords(b.state)) << " &nbsp; ";
  out << "</p>\n<div id=\"zoombar\"><button id=\"whole\">whole recording</button> <button "
         "id=\"out\">zoom out</button> drag across the rows to zoom in; <span "
         "id=\"zoomnote\"></span></div>\n";
  Rows(book, out);
  out << "<h2>Summary</h2>\n";
  Summary(book, out);
  Faults(book, out);
  out << "<h2>Per address</h2>\n";
  for (const ReportRow& row : book.Rows()) {
    out << "<h3>" << Escaped(RowName(row)) << "</h3><div class=\"charts\">";
    RowCharts(book, row, out);
    out << "</div>\n";
    if (!row.gaps.empty()) {
      out << "<p>silences over " << Seconds(ReportBook::kGap) << ":";
      // The link shows the silence with a quarter of its length on either side: 4 s of silence
      // from 10 s after the start opens 9 s to 15 s. The start is held at 0 for the script's
      // digits-only pattern, as in Faults.
      for (const Silence& g : row.gaps)
        out << " <a href=\"#from=" << std::max<int64_t>(g.from - f.first - g.length / 4, 0)
            << "&amp;to=" << g.from - f.first + g.length + g.length / 4 << "\">" << Utc(g.from)
            << "</a> (" << Seconds(g.length) << ")";
      if (row.gapCount > static_cast<int64_t>(row.gaps.size()))
        out << " and " << row.gapCount - static_cast<int64_t>(row.gaps.size()) << " more";
      out << "</p>\n";
    }
  }
  // Must come last in the body: the script runs as soon as it is read and looks up the rows, the
  // axis, the zoom note and both buttons by id. Before them it would find null and stop. At its
  // end it applies the zoom from the address, so a link with #from= and to= opens at that view.
  out << "<script>" << kScript << "</script>\n</body></html>\n";
}

}  // namespace dravink::cli
