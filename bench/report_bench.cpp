// `dravink report` of a day of one line: writes a recording of that many
// exchanges as the tools' --trace-file writes them (four dispensers polled in
// turn, fuellings with their running figures, a few faults of every kind the
// tools record), runs the program on it and prints its time, the page's size
// and the program's peak memory, one "name value" a line.
// Usage: dravink_report_bench [EXCHANGES [DIR]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/output/trace.h"
#include "support.h"

namespace {

using namespace dravink;

using bench::Framed;

// "2026-12-19T06:24:16.106Z" of ms since midnight of a day.
std::string At(int64_t ms) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-12-19T%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

void Write(const std::string& path, int64_t exchanges) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << At(0) << " run of dravink 1.0.0.26: dravink --device 1=/dev/ttyUSB0 --line 1=1,2,3,4 "
      << "--trace-file day.trace watch; devices: 1=/dev/ttyUSB0, 2=/dev/ttyUSB0\n";
  const std::string device = " /dev/ttyUSB0 ";
  std::string line;
  for (int64_t i = 0; i < exchanges; ++i) {
    const int64_t ms = i * 86'400'000 / exchanges;  // spread evenly over the day
    const int addr = static_cast<int>(i % 4) + 1;
    const std::string a{'0', static_cast<char>('0' + addr)};
    // Every fourth minute a fuelling at the address whose turn it is.
    const bool fuelling = (ms / 60000) % 4 == addr - 1;
    const int64_t turn = i / 4;
    std::string request = Framed(a + "S"), reply;
    if (fuelling && turn % 3 == 1) {
      request = Framed(a + "L");
      reply = Framed(a + "L520000" + std::to_string(1000 + turn % 9000).substr(0, 4));
    } else if (fuelling && turn % 3 == 2) {
      request = Framed(a + "R");
      reply = Framed(a + "R520004" + std::to_string(1000 + turn % 9000).substr(0, 4));
    } else {
      reply = Framed(a + (fuelling ? "S52" : "S10"));
    }
    line = At(ms) + device + "-> " + cli::Hex(request) + "   " + cli::DescribeRequest(request);
    out << line << '\n';
    const int64_t latency = 3 + i % 17;
    const int64_t fault = i % 997;
    if (fault == 1) {
      out << At(ms + 263) << device << "<- nothing arrived (no answer)\n";
    } else if (fault == 2) {
      std::string bad = reply;
      bad.back() = static_cast<char>(~bad.back());
      out << At(ms + latency) << device << "<- " << cli::Hex(bad)
          << "   rejected: " << cli::DescribeFault(bad, reply.size()) << '\n';
    } else {
      out << At(ms + latency) << device << "<- " << cli::Hex(reply) << "   "
          << cli::DescribeReply(request[3], reply) << '\n';
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t exchanges = argc > 1 ? std::atoll(argv[1]) : 4'000'000;
  const std::filesystem::path dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
  const std::string trace = (dir / "dravink-day.trace").string();
  const std::string page = (dir / "dravink-day.html").string();
  Write(trace, exchanges);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(DRAVINK_PROGRAM, DRAVINK_PROGRAM, "report", trace.c_str(), "-o", page.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("exchanges %lld\n", static_cast<long long>(exchanges));
  std::printf("trace_bytes %lld\n", static_cast<long long>(std::filesystem::file_size(trace)));
  std::printf("status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  std::printf("seconds %.2f\n", seconds);
  std::printf("page_bytes %lld\n", static_cast<long long>(std::filesystem::file_size(page)));
  std::printf("peak_kib %ld\n", usage.ru_maxrss);
  std::filesystem::remove(trace);
  return status == 0 ? 0 : 1;
}
