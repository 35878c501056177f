// dravink report's page in a real browser (headless Chromium): a recording
// of tests/replay/ and one made with the simulator's random faults. The
// page's scripts run without a console message, its marks per outcome are the
// recording's counts as read from the DOM after the scripts, a mark's hover
// names its frames, a zoom to a range shows single frames, and a screenshot
// shows each outcome's colour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using dravink::testing::Background;
using dravink::testing::Output;
using dravink::testing::RunProgram;
using ::testing::HasSubstr;
using ::testing::Not;

// The colours the docs' legend gives each outcome, by the page's class.
const std::map<std::string, std::string> kColours = {
    {"good", "#3C9A3C"},          {"no-reply", "#D22F2F"}, {"rejected", "#E68A00"},
    {"other-address", "#8E44C8"}, {"late", "#2F7FD2"},
};

std::string OnPath(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');)
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return {};
}

std::string Chromium() {
  if (const char* set = std::getenv("DRAVINK_CHROMIUM"); set && *set) return set;
  if (*DRAVINK_CHROMIUM) return DRAVINK_CHROMIUM;
  for (const char* name : {"chromium", "chromium-browser"})
    if (const std::string found = OnPath(name); !found.empty()) return found;
  return {};
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ReportInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium = Chromium();
    ASSERT_FALSE(chromium.empty()) << "no chromium on PATH and none in DRAVINK_CHROMIUM "
                                      "(scripts/setup.sh installs it)";
    char name[] = "/tmp/dravink-report-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // One run of the browser on the page, a fresh empty profile each time;
  // what it printed on stderr in err.
  Output Browser(const std::vector<std::string>& what, const std::string& url) {
    const fs::path profile = dir / ("profile" + std::to_string(runs++));
    fs::create_directory(profile);
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), what.begin(), what.end());
    args.push_back(url);
    return RunProgram(chromium, args, {}, 120000);
  }

  // The DOM after the page's scripts ran; no message on its console.
  std::string Dom(const fs::path& page, const std::string& hash = {}) {
    const Output o = Browser({"--dump-dom"}, "file://" + page.string() + hash);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, Not(HasSubstr(":CONSOLE"))) << "the page wrote on its console";
    EXPECT_THAT(o.out, HasSubstr("data-ready=\"yes\"")) << "the page's script did not finish";
    EXPECT_THAT(o.out, Not(::testing::ContainsRegex("<body[^>]*data-errors")));
    return o.out;
  }

  // The screenshot's colours: each outcome of counts shows in its colour,
  // and the picture is more than a background.
  void Screenshot(const fs::path& page, const std::map<std::string, int>& counts,
                  const fs::path& keep) {
    const fs::path png = dir / "shot.png";
    const Output o = Browser({"--screenshot=" + png.string(), "--window-size=1280,1000"},
                             "file://" + page.string());
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(fs::exists(png)) << o.err;
    const Output h =
        RunProgram(OnPath("convert"), {png.string(), "-format", "%c", "histogram:info:-"});
    ASSERT_EQ(h.status, 0) << h.err;
    std::istringstream lines(h.out);
    int colours = 0;
    std::map<std::string, long> pixels;  // by #RRGGBB
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, std::regex("^ *([0-9]+):.*(#[0-9A-F]{6})"))) continue;
      ++colours;
      pixels[m[2]] += std::stol(m[1]);
    }
    EXPECT_GT(colours, 20) << "a blank screenshot";
    // Every outcome's key shows in the legend and the summary's heads; an
    // outcome of the recording shows in its marks besides.
    long keys = 0;
    for (const auto& [outcome, colour] : kColours) {
      EXPECT_GE(pixels[colour], 100) << outcome << "'s key in " << colour;
      if (!counts.count(outcome)) keys = std::max(keys, pixels[colour]);
    }
    for (const auto& [outcome, n] : counts)
      EXPECT_GT(pixels[kColours.at(outcome)], keys + 20) << n << " " << outcome << " marks";
    std::error_code ec;
    fs::copy_file(png, keep, fs::copy_options::overwrite_existing, ec);
  }

  fs::path Report(const std::vector<std::string>& traces) {
    const fs::path page = dir / "report.html";
    std::vector<std::string> args = {"report"};
    args.insert(args.end(), traces.begin(), traces.end());
    args.insert(args.end(), {"-o", page.string()});
    const Output o = RunProgram(DRAVINK_PROGRAM, args);
    EXPECT_EQ(o.status, 0) << o.err;
    return page;
  }

  std::string chromium;
  fs::path dir;
  int runs = 0;
};

// The outcomes of a trace as its lines say them, counted apart from the
// report's reader: a reply line ends each request.
std::map<std::string, int> Counted(const std::string& trace) {
  std::map<std::string, int> counts;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" <- ") == std::string::npos) continue;
    if (line.find(" <- nothing") != std::string::npos)
      ++counts["no-reply"];
    else if (line.find("   rejected") != std::string::npos)
      ++counts["rejected"];
    else
      ++counts["good"];
  }
  return counts;
}

std::map<std::string, int> Marks(const std::string& dom) {
  std::map<std::string, int> counts;
  const std::regex mark("class=\"mark ([a-z-]+)\"");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), mark); it != std::sregex_iterator();
       ++it)
    ++counts[(*it)[1]];
  return counts;
}

std::vector<std::string> Frames(const std::string& dom) {
  std::vector<std::string> frames;
  const std::regex frame("class=\"frame\">([0-9A-F ]+)</text>");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), frame); it != std::sregex_iterator();
       ++it)
    frames.push_back((*it)[1]);
  return frames;
}

TEST_F(ReportInBrowser, ARecordedFuellingAndItsFaults) {
  const std::string dirName = DRAVINK_REPLAY_DIR;
  const std::vector<std::string> traces = {dirName + "/fuelling.trace", dirName + "/check.trace",
                                           dirName + "/silent.trace"};
  const fs::path page = Report(traces);
  std::map<std::string, int> counts;
  for (const std::string& t : traces)
    for (const auto& [outcome, n] : Counted(Read(t))) counts[outcome] += n;
  ASSERT_EQ(counts, (std::map<std::string, int>{{"good", 13}, {"no-reply", 1}, {"rejected", 1}}));

  const std::string dom = Dom(page);
  EXPECT_EQ(Marks(dom), counts);
  // The hover of the rejected reply: both frames, the reason, the latency.
  EXPECT_THAT(dom, HasSubstr("<title>2026-12-19T06:10:42.481000Z rejected\n"
                             "-&gt; 02 30 31 53 52   state query, address 01\n"
                             "&lt;- 02 30 31 53 31 30 AC   rejected: check byte received AC, "
                             "expected 53\nlatency 0.000 ms</title>"));
  EXPECT_TRUE(Frames(dom).empty()) << "frames' bytes in the whole view";

  // From 06:24:17.140 to 06:24:17.160 (µs after the first exchange, check.trace's at
  // 06:10:42.481): the start and the state query after it.
  const long from = (24 - 10) * 60'000'000L + (17'140'000L - 42'481'000L);
  const std::string zoomed =
      Dom(page, "#from=" + std::to_string(from) + "&to=" + std::to_string(from + 20000));
  EXPECT_EQ(Frames(zoomed),
            (std::vector<std::string>{"02 30 31 47 46", "02 30 31 53 52"}));  // start, state
  EXPECT_EQ(Marks(zoomed), counts) << "zooming keeps every mark";
  Screenshot(page, counts, fs::path(DRAVINK_SHOT_DIR) / "report-recording.png");
}

TEST_F(ReportInBrowser, ARecordingOfTheSimulatorsRandomFaults) {
  Background sim(DRAVINK_SIM_PROGRAM, {"--line", "pty=1,2"});
  const std::string head = sim.Through("serving");
  ASSERT_THAT(head, ::testing::StartsWith("/dev/pts/"));
  const std::string device = head.substr(0, head.find('\n'));
  sim.Send("lift 2 2");
  sim.Send("fault random 11 250");
  const fs::path trace = dir / "faults.trace";
  // Address 5 answers never.
  const Output watch =
      RunProgram(DRAVINK_PROGRAM, {"--device", "1=" + device, "--line", "1=1,2,5", "--trace-file",
                                   trace.string(), "watch", "--count", "40", "--interval", "0"});
  ASSERT_NE(watch.status, 0);  // the silent address
  const std::map<std::string, int> counts = Counted(Read(trace));
  ASSERT_GE(counts.at("no-reply"), 40);
  ASSERT_GE(counts.count("rejected"), 1u) << "no fault came: another seed";

  const fs::path page = Report({trace.string()});
  const std::string dom = Dom(page);
  EXPECT_EQ(Marks(dom), counts);
  EXPECT_THAT(dom, ::testing::ContainsRegex("<title>[-0-9T:.]+Z no reply\n-&gt; 02 30 35 53 56   "
                                            "state query, address 05\n&lt;- nothing arrived \\(no "
                                            "answer\\)</title>"));
  EXPECT_THAT(dom, HasSubstr("addr 5</text>"));
  Screenshot(page, counts, fs::path(DRAVINK_SHOT_DIR) / "report-random-faults.png");
}

}  // namespace

namespace {

// What report cannot draw is refused with its reason, and nothing that was
// not written is reported as written.
TEST(ReportCommand, RefusesWhatItCannotReadOrWrite) {
  const std::string fuelling = std::string(DRAVINK_REPLAY_DIR) + "/fuelling.trace";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* why;
  } cases[] = {
      {{"/nonexistent/station.trace"}, 1, "report: cannot open /nonexistent/station.trace"},
      {{fuelling, "-o", "/nonexistent/report.html"},
       1,
       "report: cannot write /nonexistent/report.html"},
      {{fuelling, "-o", "/dev/null", "--svg", "/nonexistent/rows.svg"},
       1,
       "report: cannot write /nonexistent/rows.svg"},
      {{fuelling, "--from", "yesterday"}, 2, "\"yesterday\" is no UTC time"},
      {{fuelling, "--from", "2026-12-19T06:24:18Z", "--to", "2026-12-19T06:24:17Z"},
       2,
       "after --to"},
      {{fuelling, "--addr", "100"}, 2, "--addr"},
      {{}, 2, "FILE"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"report"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output o = RunProgram(DRAVINK_PROGRAM, args);
    SCOPED_TRACE(c.why);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.why));
    EXPECT_THAT(o.err, Not(HasSubstr("written to")));
  }
}

}  // namespace
