// The benchmarks' entry point: Google Benchmark's, with the machine the
// figures come from added to the report's context.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The value of the first "key : value" line of /proc/cpuinfo that starts with key.
std::string CpuInfo(const std::string& key) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon != std::string::npos && colon + 2 <= line.size()) return line.substr(colon + 2);
  }
  return "unknown";
}

std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  return std::getline(file, line) ? line : "unknown";
}

std::string Kernel() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

std::string Compiler() {
#if defined(__clang__)
  return "clang++ " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("cpu_model", CpuInfo("model name"));
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  // Sleeps wake up later on a virtual machine whose idle processors halt.
  bool guest = false;
  std::istringstream flags(CpuInfo("flags"));
  for (std::string flag; flags >> flag;) guest |= flag == "hypervisor";
  benchmark::AddCustomContext("virtual_machine", guest ? "yes" : "no");
  benchmark::AddCustomContext("cpuidle_driver",
                              FirstLine("/sys/devices/system/cpu/cpuidle/current_driver"));
  benchmark::AddCustomContext("timer_slack_ns",
                              std::to_string(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)));
  benchmark::AddCustomContext("kernel", Kernel());
  benchmark::AddCustomContext("compiler", Compiler());
  benchmark::AddCustomContext("build_type", DRAVINK_BUILD_TYPE);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
