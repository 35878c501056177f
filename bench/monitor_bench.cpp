// The line monitor: its CPU per frame fed in the process, and the `dravink
// monitor` program on a pseudo-terminal tap, fed as fast as the terminal
// takes the bytes and at the wire's 960 bytes/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/monitor.h"
#include "support.h"

namespace {

using namespace dravink;
using Clock = std::chrono::steady_clock;

constexpr double kWireBytesPerSecond = 960;  // 9600 bit/s, 10 bits a byte

using bench::Framed;

// A polling host's exchanges with two dispensers: states, and the figures
// of a fuelling.
std::vector<std::pair<std::string, std::string>> Exchanges() {
  return {{Framed("01S"), Framed("01S22")},
          {Framed("02S"), Framed("02S10")},
          {Framed("01L"), Framed("01L5100012345")},
          {Framed("01R"), Framed("01R5100562932")},
          {Framed("02S"), Framed("02S10")}};
}

// One exchange an iteration, 5 ms apart on the monitor's clock, each record
// written as the trace lines the program prints.
void BM_MonitorFrames(benchmark::State& state) {
  const auto exchanges = Exchanges();
  std::ostringstream out;
  cli::Monitor monitor([&](const cli::Observed& o) {
    for (const std::string& line : cli::TraceLines(o, "/dev/ttyUSB0", "/dev/ttyUSB0"))
      out << line << '\n';
  });
  auto at = cli::MonitorTime{} + std::chrono::hours(24 * 365 * 57);
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto& [request, reply] = exchanges[i++ % exchanges.size()];
    monitor.Feed(cli::Heard::kBoth, at, request);
    monitor.Feed(cli::Heard::kBoth, at + std::chrono::microseconds(2000), reply);
    at += std::chrono::milliseconds(5);
    bytes += request.size() + reply.size();
    if (out.tellp() > (1 << 20)) out.str("");
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(2 * state.iterations()));
  state.counters["ns/frame"] =
      benchmark::Counter(static_cast<double>(2 * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes/frame"] =
      static_cast<double>(bytes) / static_cast<double>(2 * state.iterations());
}
BENCHMARK(BM_MonitorFrames);

// `dravink monitor --tap PTY --json --count N` on a pseudo-terminal of its
// own; the bench writes on the other side.
class MonitorProgram {
 public:
  explicit MonitorProgram(std::size_t records) {
    termios raw{};
    ::cfmakeraw(&raw);
    char name[128];
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("pty");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string count = std::to_string(records);
    const std::vector<std::string> args{DRAVINK_PROGRAM, "--json", "monitor", "--tap", name,
                                        "--count",       count};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);  // where it says that it listens
      ::close(out[0]), ::close(out[1]), ::close(master_), ::close(slave_);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~MonitorProgram() {
    if (pid_ > 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
    ::close(master_), ::close(slave_), ::close(out_);
  }
  MonitorProgram(const MonitorProgram&) = delete;
  MonitorProgram& operator=(const MonitorProgram&) = delete;

  // Writes all of bytes, reading the program's records meanwhile.
  void Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd fds[2] = {{master_, POLLOUT, 0}, {out_, POLLIN, 0}};
      ::poll(fds, 2, 1000);
      if (fds[1].revents) Drain();
      if (!(fds[0].revents & POLLOUT)) continue;
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  // Until the program says it listens: what the tap carried before that is
  // dropped.
  void AwaitListening() {
    while (records_.find("Ctrl-C ends") == std::string::npos) {
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 10000) <= 0 || !Drain())
        throw std::runtime_error("dravink monitor does not listen");
    }
  }
  // Until the program has ended; its CPU time (user and system), in seconds.
  double Finish() {
    for (;;) {
      pollfd fd{out_, POLLIN, 0};
      ::poll(&fd, 1, 10000);
      if (!Drain()) break;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("dravink monitor failed");
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  const std::string& Records() const { return records_; }

 private:
  // False at the end of the program's output.
  bool Drain() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0) {
        records_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      return n < 0 && errno == EAGAIN;
    }
  }

  int master_ = -1, slave_ = -1, out_ = -1, pid_ = -1;
  std::string records_;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Exchanges on the tap, each written whole when pace lets it: as fast as
// the terminal takes them (0), or at bytesPerSecond. The program's CPU per
// frame, the byte rate, and that every record came clean.
void RunMonitor(benchmark::State& state, std::size_t exchanges, double bytesPerSecond) {
  const auto table = Exchanges();
  try {
    for (auto _ : state) {
      MonitorProgram program(exchanges);
      program.AwaitListening();
      const auto start = Clock::now();
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < exchanges; ++i) {
        const auto& [request, reply] = table[i % table.size()];
        if (bytesPerSecond > 0)
          std::this_thread::sleep_until(
              start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          static_cast<double>(bytes) / bytesPerSecond)));
        program.Write(request + reply);
        bytes += request.size() + reply.size();
      }
      const double cpu = program.Finish();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const std::size_t clean = Count(program.Records(), "\"flags\":\"\"");
      state.counters["exchanges"] = static_cast<double>(exchanges);
      state.counters["clean"] = static_cast<double>(clean);
      state.counters["bytes/s"] = static_cast<double>(bytes) / seconds;
      state.counters["cpu_us/frame"] = cpu * 1e6 / static_cast<double>(2 * exchanges);
      state.counters["cpu_share"] = cpu / seconds;
      state.counters["wire_bytes/s"] = kWireBytesPerSecond;
      if (clean != exchanges) state.SkipWithError("the monitor lost or misread bytes");
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// As fast as the pseudo-terminal takes the bytes: the rate it keeps up with.
void BM_MonitorProgramFlat(benchmark::State& state) {
  RunMonitor(state, 20000, 0);
}
BENCHMARK(BM_MonitorProgramFlat)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A line at full speed, 960 bytes/s for 5 s: the share of a core one line takes.
void BM_MonitorProgramWire(benchmark::State& state) {
  RunMonitor(state, 400, kWireBytesPerSecond);
}
BENCHMARK(BM_MonitorProgramWire)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
