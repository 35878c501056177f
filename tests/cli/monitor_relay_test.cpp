// dravink monitor beside a real line: a relay between dravink and
// dravink-sim on pseudo-terminals copies each direction to the monitor's
// taps (or both to one). Over a fuelling with faults injected, the monitor's
// records are what the two ends did, each fault is flagged once, and the
// monitor sends nothing. It waits for events, never for the clock: the host and
// the monitor wait a second or more for each reply, so that a loaded machine (the
// sanitizers, a parallel ctest) makes no reply late.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/output/trace.h"
#include "process.h"
#include "pty.h"

namespace dravink::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

struct End {
  int master = -1, slave = -1;
  std::string path;
};

End OpenEnd() {
  End end;
  char name[128];
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&end.master, &end.slave, name, &raw, nullptr) != 0) throw std::runtime_error("pty");
  ::fcntl(end.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(end.slave, F_SETFD, FD_CLOEXEC);
  end.path = name;
  return end;
}

// host <-> dispenser, each direction copied to its tap (one tap: both).
class Relay {
 public:
  explicit Relay(bool oneTap) : oneTap_(oneTap) {
    for (End* e : {&host_, &dispenser_, &tx_, &rx_}) *e = OpenEnd();
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    for (End* e : {&host_, &dispenser_, &tx_, &rx_}) ::close(e->master), ::close(e->slave);
  }
  const std::string& Host() const { return host_.path; }
  const std::string& Dispenser() const { return dispenser_.path; }
  const std::string& TxTap() const { return tx_.path; }
  const std::string& RxTap() const { return rx_.path; }
  std::string Sent(bool toDispenser) {
    std::lock_guard lock(mutex_);
    return toDispenser ? toDispenser_ : toHost_;
  }
  // Until size bytes have gone that way; false after guardMs.
  bool WaitSent(bool toDispenser, std::size_t size, int guardMs = 20000) {
    std::unique_lock lock(mutex_);
    return sent_.wait_for(lock, std::chrono::milliseconds(guardMs),
                          [&] { return (toDispenser ? toDispenser_ : toHost_).size() >= size; });
  }
  std::string FromTaps() {
    std::lock_guard lock(mutex_);
    return fromTaps_;
  }
  // Bytes on the requests' tap alone, which neither end hears.
  void OnTap(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (::write(tx_.master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("tap write");
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd fds[4] = {{host_.master, POLLIN, 0},
                       {dispenser_.master, POLLIN, 0},
                       {tx_.master, POLLIN, 0},
                       {rx_.master, POLLIN, 0}};
      if (::poll(fds, 4, 20) <= 0) continue;
      for (int k = 0; k < 4; ++k) {
        if (!(fds[k].revents & POLLIN)) continue;
        char buf[512];
        const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        if (n <= 0) continue;
        const auto size = static_cast<std::size_t>(n);
        std::lock_guard lock(mutex_);
        if (k >= 2) {  // what a tap's reader wrote: nothing, ever
          fromTaps_.append(buf, size);
          continue;
        }
        const int to = k == 0 ? dispenser_.master : host_.master;
        const int tap = oneTap_ || k == 0 ? tx_.master : rx_.master;
        if (::write(tap, buf, size) != n || ::write(to, buf, size) != n) continue;
        (k == 0 ? toDispenser_ : toHost_).append(buf, size);
        sent_.notify_all();
      }
    }
  }

  bool oneTap_;
  End host_, dispenser_, tx_, rx_;
  std::mutex mutex_;
  std::condition_variable sent_;
  std::string toDispenser_, toHost_, fromTaps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string FieldOf(const std::string& record, const std::string& name) {
  const std::regex field("\"" + name + "\":(\"([^\"]*)\"|[0-9]+)");
  std::smatch m;
  if (!std::regex_search(record, m, field)) return "-";
  return m[2].matched ? m[2].str() : m[1].str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The monitor's wait for a reply, far beyond a loaded machine's delays; the
// host waits longer, so that the monitor has given up on a reply before the
// host asks again. The late reply comes after both (the host's deadline is
// its own, the delay a least one), half a second after the monitor's
// time-out and half a second before the end of the second after it in which
// the monitor still takes a reply as late: room for a loaded machine to read
// the request late, or to send the reply later still.
const std::string kTimeout = "1000", kHostTimeout = "1100";
constexpr int kLate = 1500;

// What waited at a tap before it opened is dropped: a host starts once the
// monitor says it listens.
void UntilListening(Background& monitor) {
  ASSERT_THAT(monitor.Through("Ctrl-C ends\n", 20000), HasSubstr("monitor: listening on"));
}

class MonitorRelay : public ::testing::TestWithParam<bool> {};

TEST_P(MonitorRelay, SeesTheFuellingBothEndsHadAndFlagsEachFaultOnce) {
  const bool oneTap = GetParam();
  Relay relay(oneTap);
  Background sim(DRAVINK_SIM_PROGRAM, {"--device", relay.Dispenser(), "--auto", "--flow", "600"});
  ASSERT_THAT(sim.Through("Type help"), HasSubstr("serving"));
  std::vector<std::string> taps = {"--tap", relay.TxTap()};
  if (!oneTap) taps = {"--tap", "tx=" + relay.TxTap(), "--tap", "rx=" + relay.RxTap()};
  std::vector<std::string> args{"monitor"};
  args.insert(args.end(), taps.begin(), taps.end());
  args.insert(args.end(), {"--json", "--timeout", kTimeout});
  Background monitor(DRAVINK_PROGRAM, args);
  UntilListening(monitor);

  // Its own file: the two cases run at once under ctest.
  const std::string trace = ::testing::TempDir() + "monitor_relay_" + std::to_string(::getpid()) +
                            (oneTap ? "_one" : "_two") + ".trace";
  std::remove(trace.c_str());
  Background host(DRAVINK_PROGRAM,
                  {"--device", "1=" + relay.Host(), "--price", "2=45.60", "--timeout", kHostTimeout,
                   "--trace-file", trace, "--json", "shell"});
  const auto run = [&](const std::string& command, const std::string& until) {
    host.Send(command);
    return host.Through(until);
  };
  const auto fault = [&](const std::string& what) {
    sim.Send("fault " + what);
    ASSERT_THAT(sim.Through(what == "off" ? "faults off" : " replies"), HasSubstr("fault"));
  };

  EXPECT_THAT(run("state", "}"), HasSubstr("\"link\":1"));
  fault("check S");
  EXPECT_THAT(run("state", "}"), HasSubstr("\"link\":3"));
  fault("off");
  EXPECT_THAT(run("preset --nozzle 2 --volume 5", "}"), HasSubstr("\"sent\":true"));
  EXPECT_THAT(run("start", "}"), HasSubstr("\"link\":1"));
  fault("short L");
  EXPECT_THAT(run("current", "}"), HasSubstr("\"link\":3"));
  fault("off");
  fault("noanswer R");
  EXPECT_THAT(run("current", "}"), HasSubstr("\"link\":2"));
  fault("off");
  if (!oneTap) {  // on one tap a late reply looks like the next request
    fault("delay " + std::to_string(kLate) + " S");
    const std::size_t replied = relay.Sent(false).size();
    EXPECT_THAT(run("state", "}"), HasSubstr("\"link\":2"));
    fault("off");
    EXPECT_TRUE(relay.WaitSent(false, replied + 7));  // the late reply passes first
    // and the monitor has it, before the host's next request can come with it
    EXPECT_THAT(monitor.WaitFor("came late", 20000), HasSubstr("came late"));
  }
  for (int i = 0; i < 50 && run("state", "}").find("\"code\":192") == std::string::npos; ++i) {
  }
  EXPECT_THAT(run("result", "}"), HasSubstr("\"volume\":5.00"));
  host.Send("quit");
  EXPECT_EQ(host.Wait(), 3);  // the last failure's status: no answer

  // What the host did, from its trace file.
  std::vector<std::string> said;
  std::ifstream log(trace);
  std::string request;
  for (std::string line; std::getline(log, line);) {
    const auto out = line.find(" -> "), in = line.find(" <- ");
    if (out != std::string::npos) request = line.substr(out + 4, line.find("   ", out) - out - 4);
    if (in == std::string::npos) continue;
    const std::string what = line.substr(in + 4);
    said.push_back(request +
                   (what.rfind("nothing", 0) == 0
                        ? " nothing"
                        : " " + what.substr(0, what.find("   ")) +
                              (what.find("rejected") != std::string::npos ? " rejected" : "")));
  }
  // The monitor ends an exchange once its reply is whole: a record for each
  // exchange, then Ctrl-C.
  std::vector<std::string> records;
  while (records.size() < said.size()) {
    const std::string line = monitor.Through("\n");
    if (line.empty()) break;  // a record missing: the comparison shows which
    records.push_back(line.substr(0, line.size() - 1));
  }
  monitor.Interrupt();
  EXPECT_EQ(monitor.Wait(), 130);
  for (const std::string& rest : LinesOf(monitor.WaitFor("\"interrupted\":true}\n")))
    records.push_back(rest);
  // Ctrl-C's summary last, counting every record before it.
  ASSERT_FALSE(records.empty());
  EXPECT_THAT(records.back(),
              MatchesRegex("\\{\"command\":\"monitor\",\"time\":\"[^\"]+\",\"records\":" +
                           std::to_string(records.size() - 1) + ",\"interrupted\":true\\}"));
  records.pop_back();
  // The monitor's exchanges, in the words of the host's trace file: the
  // frames both ways, and whether the host took the reply.
  std::string requests, replies;
  std::vector<std::string> seen, flags;
  for (const std::string& r : records) {
    requests += FieldOf(r, "request") + " ";
    const std::string link = FieldOf(r, "link"), reply = FieldOf(r, "reply");
    if (!reply.empty()) replies += reply + " ";
    seen.push_back(FieldOf(r, "request") + (link == "2" ? " nothing" : " " + reply) +
                   (link == "3" ? " rejected" : ""));
    if (FieldOf(r, "flags") != "") flags.push_back(FieldOf(r, "flags"));
  }
  EXPECT_THAT(seen, ElementsAreArray(said)) << ::testing::PrintToString(records);
  EXPECT_EQ(requests, cli::Hex(relay.Sent(true)) + " ");
  EXPECT_EQ(replies, cli::Hex(relay.Sent(false)) + " ");
  std::vector<std::string> expected{"bad-check", "short-reply", "no-reply"};
  if (!oneTap) expected.push_back("no-reply");
  EXPECT_THAT(flags, ElementsAreArray(expected));
  EXPECT_EQ(relay.FromTaps(), "");
}

INSTANTIATE_TEST_SUITE_P(Taps, MonitorRelay, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OneTap" : "TwoTaps"; });

// 01's reply, late, in the wait of another host process's request to 03:
// the host sets it aside and has no answer; the monitor on two taps flags it
// other-address and gives that exchange no answer too, never 01's state.
TEST(MonitorRelayOtherAddress, IsFlaggedWhereTheHostSetItAside) {
  Relay relay(false);
  Background sim(DRAVINK_SIM_PROGRAM, {"--device", relay.Dispenser()});
  ASSERT_THAT(sim.Through("Type help"), HasSubstr("serving"));
  Background monitor(DRAVINK_PROGRAM, {"monitor", "--tap", "tx=" + relay.TxTap(), "--tap",
                                       "rx=" + relay.RxTap(), "--json", "--timeout", "3000"});
  const auto host = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", "1=" + relay.Host()});
    return RunProgram(DRAVINK_PROGRAM, args);
  };
  UntilListening(monitor);
  sim.Send("fault delay 2000 S");
  ASSERT_THAT(sim.Through(" replies"), HasSubstr("fault"));
  EXPECT_EQ(host({"--timeout", "50", "state"}).status, 3);
  const Output second = host({"--addr", "3", "--timeout", "4000", "--trace", "state"});
  EXPECT_EQ(second.status, 3) << second.err;
  EXPECT_THAT(second.err,
              HasSubstr("<- 02 30 31 53 31 30 53   a reply of address 01 while 03 was asked\n"
                        "<- nothing arrived (no answer)"));
  // The records up to 03's exchange: 01's without its reply, then 03's.
  std::vector<std::string> records;
  while (records.empty() || FieldOf(records.back(), "addr") != "3") {
    const std::string line = monitor.Through("\n", 20000);
    ASSERT_FALSE(line.empty()) << ::testing::PrintToString(records);
    records.push_back(line);
  }
  ASSERT_GE(records.size(), 2u);
  const std::string& first = records[records.size() - 2];
  EXPECT_EQ(FieldOf(first, "addr"), "1");
  EXPECT_EQ(FieldOf(first, "flags"), "no-reply");
  const std::string& asked = records.back();
  EXPECT_EQ(FieldOf(asked, "flags"), "other-address,no-reply");
  EXPECT_EQ(FieldOf(asked, "link"), "2");
  EXPECT_EQ(FieldOf(asked, "reply"), "");
  EXPECT_EQ(FieldOf(asked, "other_reply"), "02 30 31 53 31 30 53");
  EXPECT_THAT(FieldOf(asked, "why"), HasSubstr("a reply of address 01 while 03 was asked"));
  EXPECT_EQ(FieldOf(asked, "code"), "-");
  monitor.Interrupt();
  EXPECT_EQ(monitor.Wait(), 130);
  EXPECT_EQ(relay.FromTaps(), "");
}

// A tap's name as a symbolic link, pointed at a pseudo-terminal as an adapter
// plugged in again comes back under the same name.
class TapName {
 public:
  TapName() {
    char dir[] = "/tmp/dravink-tap-XXXXXX";
    if (::mkdtemp(dir)) dir_ = dir;
  }
  ~TapName() { std::filesystem::remove_all(dir_); }
  std::string Name() const { return dir_ + "/ttyUSB0"; }
  void PointAt(const std::string& device) const {
    std::filesystem::create_symlink(device, Name() + ".next");
    std::filesystem::rename(Name() + ".next", Name());
  }

 private:
  std::string dir_;
};

// An adapter unplugged and plugged in again: the monitor says so both times
// and decodes what the line carries after it.
TEST(MonitorTap, ATapThatGoesAwayAndComesBackIsSaidAndHeardAgain) {
  const std::string request =
                        "\x02"
                        "01S"
                        "R",
                    reply =
                        "\x02"
                        "01S"
                        "22R";
  TapName name;
  auto tap = std::make_unique<Pty>();
  name.PointAt(tap->path());
  Background monitor(DRAVINK_PROGRAM, {"monitor", "--tap", name.Name(), "--json"});
  ASSERT_THAT(monitor.Through("Ctrl-C ends\n", 20000), HasSubstr("monitor: listening on"));
  tap->Write(request + reply);
  EXPECT_THAT(monitor.Through("\n"), HasSubstr("\"reply\":\"" + cli::Hex(reply) + "\""));

  name.PointAt(name.Name() + ".gone");  // no retry opens another test's terminal
  tap.reset();
  EXPECT_THAT(monitor.Through("waiting for it\n"),
              HasSubstr("monitor: tap " + name.Name() + " went away ("));
  tap = std::make_unique<Pty>();
  name.PointAt(tap->path());
  EXPECT_THAT(monitor.Through("\n"), HasSubstr("monitor: tap " + name.Name() + " is back"));
  tap->Write(request + reply);
  const std::string again = monitor.Through("\n");
  EXPECT_THAT(again, HasSubstr("\"request\":\"" + cli::Hex(request) + "\""));
  EXPECT_THAT(again, HasSubstr("\"link\":1"));
  monitor.Interrupt();
  EXPECT_EQ(monitor.Wait(), 130);
  EXPECT_THAT(monitor.Through("\n"), HasSubstr("\"records\":2,\"interrupted\":true}"));
}

// On a terminal the monitor draws the watch table of the addresses it hears,
// redrawn in place; --trace asks for the trace lines there instead.
TEST(MonitorTap, OnATerminalTheTableOfEveryAddressIsRedrawnInPlace) {
  Pty tap;
  Background monitor(DRAVINK_PROGRAM, {"monitor", "--tap", tap.path()}, Screen{10, 110});
  // The first frame's title: the tap is open.
  ASSERT_THAT(monitor.WaitFor("Ctrl-C ends", 20000), HasSubstr("Ctrl-C ends"));
  tap.Write(
      "\x02"
      "01S"
      "R"
      "\x02"
      "01S"
      "22R");
  tap.Write(
      "\x02"
      "03S"
      "P");  // no reply: the next request ends its wait
  const std::string second =
      "\x02"
      "01S"
      "R"
      "\x02"
      "01S"
      "2"
      "2R";
  std::string all;
  for (int i = 0; i < 100 && all.find("     1     0  ") == std::string::npos; ++i) {
    if (i == 5) tap.Write(second);
    all = monitor.WaitFor("\x01", 100);
  }
  monitor.Interrupt();
  all = monitor.WaitFor("interrupted yes");  // the terminal given back, then the summary
  EXPECT_EQ(monitor.Wait(), 130);
  const std::size_t back = all.rfind("\x1b[0m\x1b[?25h");
  ASSERT_NE(back, std::string::npos);
  EXPECT_THAT(all.substr(back),
              MatchesRegex(".*monitor:  time [-0-9T:.Z]+  records [0-9]+  interrupted yes\r?\n"));
  EXPECT_EQ(all.find("\x1b[?25l"), 0u);
  const std::string screen = all.substr(0, back);
  // Every redraw goes up over the whole frame before it: nothing scrolls.
  const std::regex up("\x1b\\[([0-9]+)F");
  std::size_t at = 0, frames = 0;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), up);
       it != std::sregex_iterator(); ++it, ++frames) {
    const std::string frame = screen.substr(at, it->position() - at);
    EXPECT_EQ(std::to_string(std::count(frame.begin(), frame.end(), '\n')), (*it)[1].str());
    at = it->position() + it->length();
  }
  EXPECT_GE(frames, 2u);
  const std::string last =
      std::regex_replace(screen.substr(at), std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  EXPECT_THAT(
      LinesOf(last),
      ElementsAre("dravink monitor: 2 addresses on " + tap.path() + "; Ctrl-C ends",
                  "line addr link           noz   volume     money  polls/s  miss   rej  "
                  "state",
                  // The rates are known once a second has been heard.
                  MatchesRegex("   1    1 good +2 +(--|[0-9.]+) +0 +0  nozzle 2 lifted, no dose "
                               "\\(0xE2\\)"),
                  MatchesRegex("   1    3 no answer +(--|[0-9.]+) +1 +0  --"),
                  MatchesRegex("polls/s  line 1: (--|[0-9.]+)")));

  Background traced(DRAVINK_PROGRAM, {"--trace", "monitor", "--tap", tap.path(), "--count", "1"},
                    Screen{10, 90});
  ASSERT_THAT(traced.WaitFor("Ctrl-C ends", 20000), HasSubstr("monitor: listening on"));
  tap.Write(second);
  EXPECT_THAT(traced.WaitFor("latency"), HasSubstr(" <- 02 30 31 53 32 32 52   status 2"));
  EXPECT_EQ(traced.Wait(), 0);
}

}  // namespace
}  // namespace dravink::testing
