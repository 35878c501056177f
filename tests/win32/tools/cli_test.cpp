// dravink.exe under Wine, as a user runs it: COM5 served by the native
// dispenser simulator (--auto: it lifts the nozzle for a preset and hangs it
// when the dose is reached), COM6 silent, COM8 vanishing at a request to
// address 99 (com_ports.sh makes them); the core linked in, and the built
// Dravink.dll loaded with --module.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ports/win32/utf8.h"

namespace dravink::cli::win32 {
namespace {

using ports::win32::Utf16;
using ports::win32::Utf8;

struct Output {
  DWORD status = 0;
  std::string out, err;
};

std::wstring Windows(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return Utf16(path);
}

// An inheritable temporary file, deleted when closed.
HANDLE TempFile(const std::wstring& name) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring path = std::wstring(dir) + L"dravink-cli-test-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" + name;
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// What the program wrote, without the console's carriage returns.
std::string ReadBack(HANDLE file) {
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string text;
  char chunk[4096];
  DWORD n;
  while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// Runs dravink.exe with args (UTF-8), input on its standard input.
Output Dravink(const std::vector<std::string>& args, const std::string& input = {}) {
  std::wstring command = L"\"" + Windows(DRAVINK_CLI_PATH) + L"\"";
  for (const auto& a : args) command += L" \"" + Utf16(a) + L"\"";
  HANDLE in = TempFile(L"in"), out = TempFile(L"out"), err = TempFile(L"err");
  EXPECT_NE(in, INVALID_HANDLE_VALUE);
  DWORD written;
  WriteFile(in, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  SetFilePointer(in, 0, nullptr, FILE_BEGIN);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION process{};
  Output o;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                     &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &o.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start dravink.exe: " << GetLastError();
    o.status = 0xFFFF;
  }
  o.out = ReadBack(out);
  o.err = ReadBack(err);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  return o;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The number after "name": in a JSON line.
double Field(const std::string& json, const std::string& name) {
  const auto at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return -1;
  return std::stod(json.substr(at + name.size() + 3));
}

const std::string kFree =
    "{\"command\":\"state\",\"code\":192,\"state\":\"free\",\"nozzle\":0,\"link\":1,"
    "\"valid\":true}\n";

TEST(DravinkExe, VersionUsageAndUnusableDevices) {
  Output o = Dravink({"--version"});
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.out, "dravink 1.0.0.26\n");
  o = Dravink({"--line", "40", "state"});
  EXPECT_EQ(o.status, 2u);
  EXPECT_TRUE(Has(o.err, "--line")) << o.err;
  o = Dravink({"--device", "1=/dev/ttyS0", "state"});
  EXPECT_EQ(o.status, 1u);
  EXPECT_EQ(o.err, "error: not a COM port: /dev/ttyS0\n");
  o = Dravink({"--device", "1=COM9", "state"});  // no such port in the prefix
  EXPECT_EQ(o.status, 1u);
  EXPECT_TRUE(Has(o.err, "error: cannot open \\\\.\\COM9")) << o.err;
}

// Wine opens a COM port twice, so a file held without sharing stands for a
// port open in another program (see com_port_test.cpp).
TEST(DravinkExe, APortHeldElsewhereIsDeviceBusy) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring file = std::wstring(dir) + L"dravink-cli-held-port";
  const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string port = "\\\\.\\" + Utf8(file);
  for (const bool module : {false, true}) {
    std::vector<std::string> args = {"--device", "1=" + port, "state"};
    if (module) args.insert(args.begin(), {"--module", DRAVINK_MODULE_PATH});
    const Output o = Dravink(args);
    EXPECT_EQ(o.status, 1u) << module;
    EXPECT_EQ(o.err, "error: " + port + ": device busy (another program has it open)\n") << module;
  }
  CloseHandle(held);
}

// Every spelling of the port reaches the simulator.
TEST(DravinkExe, ComPortNamesReachTheDispenser) {
  for (const char* name : {"COM5", "com5", "\\\\.\\COM5"}) {
    const Output o = Dravink({"--device", std::string("1=") + name, "--json", "state"});
    EXPECT_EQ(o.status, 0u) << name << o.err;
    EXPECT_EQ(o.out, kFree) << name;
  }
  const Output o = Dravink({"--device", "1=COM5", "--trace", "state"});
  EXPECT_EQ(o.out, "state:  code 0xC0: free  link 1 (good)\n");
  EXPECT_TRUE(Has(o.err, "-> 02 30 31 53 52   state query, address 01")) << o.err;
  EXPECT_TRUE(Has(o.err, "status 1, nozzle 0")) << o.err;
}

TEST(DravinkExe, ASilentLineIsExitStatus3) {
  Output o = Dravink({"--device", "1=COM6", "--json", "state"});
  EXPECT_EQ(o.status, 3u);
  EXPECT_EQ(o.out,
            "{\"command\":\"state\",\"code\":null,\"state\":null,\"nozzle\":null,\"link\":2,"
            "\"valid\":false,\"error\":\"no good reply (link status 2, no answer)\","
            "\"status\":3}\n");
  o = Dravink({"--device", "1=COM6", "--module", DRAVINK_MODULE_PATH, "state"});
  EXPECT_EQ(o.status, 3u);
  EXPECT_EQ(o.out, "state:  code --  link 2 (no answer)\n");
  o = Dravink(
      {"--device", "1=COM6", "--price", "2=45.60", "preset", "--nozzle", "2", "--volume", "1"});
  EXPECT_EQ(o.status, 3u);
  EXPECT_TRUE(Has(o.err, "got no good reply (link status 2, no answer); nothing was sent"))
      << o.err;
}

// COM11 answers every request as address 01 does: asked for address 3, the
// tool sets that reply aside, names it and has no answer, with the module
// loaded as with the core linked in (the port manager is the tool's own).
TEST(DravinkExe, AReplyOfAnotherAddressIsNoAnswer) {
  for (const bool module : {false, true}) {
    SCOPED_TRACE(module ? "--module" : "core");
    std::vector<std::string> args = {"--device", "1=COM11", "--trace", "state"};
    if (module) args.insert(args.begin(), {"--module", DRAVINK_MODULE_PATH});
    Output o = Dravink(args);  // address 1: its own reply
    EXPECT_EQ(o.status, 0u) << o.err;
    EXPECT_EQ(o.out, "state:  code 0xC0: free  link 1 (good)\n");
    args.insert(args.begin(), {"--addr", "3"});
    o = Dravink(args);
    EXPECT_EQ(o.status, 3u) << o.err;
    EXPECT_EQ(o.out, "state:  code --  link 2 (no answer)\n");
    EXPECT_TRUE(Has(o.err,
                    "-> 02 30 33 53 50   state query, address 03\n"
                    "<- 02 30 31 53 31 30 53   a reply of address 01 while 03 was asked\n"
                    "<- nothing arrived (no answer)\n"))
        << o.err;
  }
}

// The frames in the log, each timed and with the port's name as given.
TEST(DravinkExe, TraceFileOfAComPort) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring file = std::wstring(dir) + L"dravink-trace-\x0436.log";  // ж
  DeleteFileW(file.c_str());
  const Output o = Dravink({"--device", "1=COM5", "--trace-file", Utf8(file), "state"});
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.err, "");
  HANDLE log = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  const std::string lines = ReadBack(log);
  CloseHandle(log);
  const std::regex timed(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z COM5 (.*)\n)");
  const std::string run[] = {
      "open channel 1 at 9600 bit/s",
      "open channel 2 at 9600 bit/s",
      "-> 02 30 31 53 52   state query, address 01",
      "<- 02 30 31 53 31 30 53   status 1, nozzle 0",
  };
  std::size_t i = 0;
  for (std::sregex_iterator m(lines.begin(), lines.end(), timed), end; m != end; ++m, ++i)
    if (i < std::size(run)) {
      EXPECT_EQ((*m)[1].str(), run[i]);
    }
  EXPECT_EQ(i, std::size(run)) << lines;
}

// Each case twice: with the core linked in, and with the module.
class EitherDriver : public ::testing::TestWithParam<bool> {
 protected:
  Output Run(std::vector<std::string> args, const std::string& input = {}) {
    if (GetParam()) args.insert(args.begin(), {"--module", DRAVINK_MODULE_PATH});
    return Dravink(args, input);
  }
};

// What the session keeps of the driver (prices, the selected nozzle) is
// what the driver stores, whichever driver it is.
TEST_P(EitherDriver, ShellOnTheBuiltInSimulator) {
  const Output o = Run({"shell"},
                       "price 2 45.6\n"
                       "lift 2\n"
                       "preset --nozzle 2 --volume 10\n"
                       "start\n"
                       "state\n"
                       "stop\n"
                       "state\n");
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.err, "note: no --device given: the built-in simulator answers, not a dispenser\n");
  EXPECT_TRUE(Has(o.out, "price:  nozzle 2  price 45.60\n")) << o.out;
  EXPECT_TRUE(Has(o.out, "preset:  nozzle 2  volume 10.00  price 45.60  sent yes  code 0xC8"))
      << o.out;
  // The preset's nozzle, and the state after it that shows it started.
  EXPECT_TRUE(Has(o.out, "start:  nozzle 2  code 0xD2: fuelling on nozzle 2  link 1 (good)\n"))
      << o.out;
  EXPECT_TRUE(Has(o.out, "state:  code 0xD2: fuelling on nozzle 2  link 1")) << o.out;
  EXPECT_TRUE(Has(o.out, "state:  code 0xDA: dose reached or stopped, nozzle 2 lifted")) << o.out;
}

// The dialog's texts, Windows-1251 in the driver, come out in UTF-8.
TEST_P(EitherDriver, InitSpeaksUtf8) {
  const Output o = Run({"--line", "15", "init"});
  EXPECT_EQ(o.status, 0u) << o.err;
  // "БС Com-порт 15-16"
  EXPECT_TRUE(Has(o.out, "\xD0\x91\xD0\xA1 Com-\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82 15-16")) << o.out;
  EXPECT_TRUE(Has(o.out, "progress 100%\n")) << o.out;
}

// The time a record of scan and watch carries, in JSON and in text.
const std::regex kTime(
    R"re(,"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"|  time \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)re");

// Two lines on threads of their own: COM5 answers, COM6 is silent; each
// line's records are its own, and the silent one makes the status 3.
TEST_P(EitherDriver, WatchAndScanTwoLinesAtOnce) {
  const std::vector<std::string> ports = {"--device", "1=COM5", "--device", "3=COM6",
                                          "--line",   "1",      "--line",   "3"};
  std::vector<std::string> args = ports;
  args.insert(args.end(), {"--json", "watch", "--count", "3", "--interval", "0"});
  Output o = Run(args);
  EXPECT_EQ(o.status, 3u) << o.err;
  // Each record carries its time; the rest is compared without it.
  EXPECT_EQ(std::distance(std::sregex_iterator(o.out.begin(), o.out.end(), kTime),
                          std::sregex_iterator()),
            6)
      << o.out;
  o.out = std::regex_replace(o.out, kTime, "");
  const std::string good =
      "{\"command\":\"watch\",\"line\":1,\"addr\":1,\"code\":192,\"state\":\"free\","
      "\"nozzle\":0,\"link\":1,\"valid\":true}\n";
  const std::string silent =
      "{\"command\":\"watch\",\"line\":3,\"addr\":1,\"code\":null,\"state\":null,"
      "\"nozzle\":null,\"link\":2,\"valid\":false}\n";
  std::size_t goods = 0, silents = 0;
  for (std::size_t at = 0; (at = o.out.find(good, at)) != std::string::npos; at += good.size())
    ++goods;
  for (std::size_t at = 0; (at = o.out.find(silent, at)) != std::string::npos; at += silent.size())
    ++silents;
  EXPECT_EQ(goods, 3u) << o.out;
  EXPECT_EQ(silents, 3u) << o.out;
  EXPECT_EQ(o.out.size(), 3 * (good.size() + silent.size())) << o.out;

  args = ports;
  args.insert(args.end(), {"scan", "--from", "0", "--to", "2"});
  o = Run(args);
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(std::regex_replace(o.out, kTime, ""),
            "scan:  line 1  addr 1  code 0xC0: free  link 1 (good)\n"
            "scan:  lines 2  scanned 6  answering 1\n");
}

// COM8 vanishes at each request to address 99 and is back at once under
// its name: that dispenser's rows show the device lost in the system's
// words (no link status claimed, the driver's own text beside them), address 1 of the same port
// answers again after it, line 3 goes on, and the exit status tells the loss.
TEST_P(EitherDriver, WatchWithADeviceThatGoesAway) {
  const Output o = Run({"--json", "--device", "1=COM8", "--device", "3=COM5", "--line", "1=1,99",
                        "--line", "3", "watch", "--count", "3", "--interval", "0"});
  EXPECT_EQ(o.status, 1u) << o.err;
  EXPECT_TRUE(Has(o.err, "watch: the device of line 1 was lost during the watch (\\\\.\\COM8: "))
      << o.err;
  const std::regex lost(
      R"re(\{"command":"watch","line":1,"addr":99,"code":null,"state":null,"nozzle":null,)re"
      R"re("error":"device lost: \\\\\\\\\.\\\\COM8: [A-Za-z][^"]*","message":"[^"]+"\})re");
  const std::string free = R"re(,"code":192,"state":"free","nozzle":0,"link":1,"valid":true})re";
  int losses = 0, backs = 0, others = 0;
  std::istringstream records(std::regex_replace(o.out, kTime, ""));
  for (std::string record; std::getline(records, record);)
    if (std::regex_match(record, lost))
      ++losses;
    else if (record == R"({"command":"watch","line":1,"addr":1)" + free)
      ++backs;
    else if (record == R"({"command":"watch","line":3,"addr":1)" + free)
      ++others;
    else
      ADD_FAILURE() << record;
  EXPECT_EQ(losses, 3) << o.out;
  EXPECT_EQ(backs, 3) << o.out;
  EXPECT_EQ(others, 3) << o.out;
}

INSTANTIATE_TEST_SUITE_P(CoreAndModule, EitherDriver, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Module" : "Core"; });

// A whole fuelling on COM5, one command a process, as a technician types
// them.
class Fuelling : public EitherDriver {
 protected:
  Output Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", "1=COM5"});
    return EitherDriver::Run(args);
  }
};

TEST_P(Fuelling, PresetStartResultAndTotal) {
  ASSERT_EQ(Run({"--json", "state"}).out, kFree);
  Output o = Run({"--json", "total", "2"});
  ASSERT_EQ(o.status, 0u) << o.err;
  const double before = Field(o.out, "total");

  o = Run({"--price", "2=45.60", "preset", "--nozzle", "2", "--volume", "0.3"});
  ASSERT_EQ(o.status, 0u) << o.err;
  EXPECT_TRUE(Has(o.out, "preset:  nozzle 2  volume 0.30  price 45.60  sent yes  code 0xC8"))
      << o.out;
  o = Run({"start", "--nozzle", "2"});
  ASSERT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.out, "start:  nozzle 2  code 0xD2: fuelling on nozzle 2  link 1 (good)\n");

  // Polled until the dispenser is free again: the simulator hangs the
  // nozzle at the dose, and the driver acknowledges the end.
  int polls = 0;
  for (; polls < 300; ++polls) {
    o = Run({"--json", "state"});
    ASSERT_EQ(o.status, 0u) << o.err;
    if (o.out == kFree) break;
  }
  ASSERT_LT(polls, 300) << o.out;

  o = Run({"--json", "result"});
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.out,
            "{\"command\":\"result\",\"volume\":0.30,\"money\":13.68,\"link\":1,\"valid\":true}\n");
  o = Run({"--json", "total", "2"});
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_NEAR(Field(o.out, "total") - before, 0.30, 0.001) << o.out;
}

INSTANTIATE_TEST_SUITE_P(CoreAndModule, Fuelling, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Module" : "Core"; });

// The demo's whole fuelling on the built-in simulator, through the module.
TEST(DravinkExe, DemoThroughTheModule) {
  const Output o = Dravink({"--module", DRAVINK_MODULE_PATH, "--flow", "600", "--json", "demo"});
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_TRUE(
      Has(o.out, "{\"command\":\"summary\",\"simulator\":true,\"volume\":10.00,\"money\":568.00,"))
      << o.out;
  EXPECT_TRUE(Has(o.out, "\"matches_simulator\":true}\n")) << o.out;
}

// A module path in letters outside the ANSI code page: the command line
// comes in as UTF-16 and the messages go out in UTF-8.
TEST(DravinkExe, AModulePathWithCyrillicLetters) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring folder =
      std::wstring(dir) + L"\x043C\x043E\x0434\x0443\x043B\x044C";  // модуль
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring copy = folder + L"\\Dravink.dll";
  ASSERT_TRUE(CopyFileW(Windows(DRAVINK_MODULE_PATH).c_str(), copy.c_str(), FALSE));
  Output o = Dravink({"--module", Utf8(copy), "--json", "state"});
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.out,
            "{\"command\":\"state\",\"simulator\":true,\"code\":192,\"state\":\"free\","
            "\"nozzle\":0,\"link\":1,\"valid\":true}\n");  // the built-in simulator, named
  const std::string missing = Utf8(folder) + "\\\xD0\xBD\xD0\xB5\xD1\x82.dll";  // нет.dll
  o = Dravink({"--module", missing, "state"});
  EXPECT_EQ(o.status, 1u);
  EXPECT_TRUE(Has(o.err, "error: cannot load " + missing)) << o.err;
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace dravink::cli::win32

namespace dravink::cli::win32 {
namespace {

// The file version in a program's or module's version record, as
// Explorer's Properties shows it; empty without one.
std::string FileVersionOf(const std::string& path) {
  const std::wstring file = Windows(path);
  DWORD ignored = 0;
  std::vector<unsigned char> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (info.empty() || !GetFileVersionInfoW(file.c_str(), 0, info.size(), info.data()) ||
      !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))
    return {};
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionLS));
}

TEST(DravinkExe, BothProgramsCarryTheProjectsVersion) {
  EXPECT_EQ(FileVersionOf(DRAVINK_CLI_PATH), DRAVINK_VERSION);
  EXPECT_EQ(FileVersionOf(DRAVINK_SIM_EXE_PATH), DRAVINK_VERSION);
}

// --version and --trace name the file that --module loaded, and its version.
TEST(DravinkExe, TheModuleLoadedIsNamedWithItsFileVersion) {
  const std::regex named(
      "module: Z:\\\\.*\\\\Dravink\\.dll, file version " +
      std::regex_replace(std::string(DRAVINK_VERSION), std::regex("\\."), "\\.") + "\n");
  Output o = Dravink({"--module", DRAVINK_MODULE_PATH, "--version"});
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_TRUE(Has(o.out, "dravink " DRAVINK_VERSION "\n")) << o.out;
  EXPECT_TRUE(std::regex_search(o.out, named)) << o.out;
  o = Dravink({"--module", DRAVINK_MODULE_PATH, "--device", "1=COM5", "--trace", "state"});
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_TRUE(std::regex_search(o.err, named)) << o.err;
  o = Dravink({"--version"});
  EXPECT_EQ(o.out, "dravink " DRAVINK_VERSION "\n");
}

// A Windows error in the system's own words, with its number.
TEST(DravinkExe, WindowsErrorsInTheSystemsWords) {
  struct Case {
    std::string module;
    std::string number;
  };
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::string text = Utf8(dir) + "dravink-not-a-module.txt";
  const HANDLE file =
      CreateFileW(Utf16(text).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written;
  WriteFile(file, "not a module\r\n", 14, &written, nullptr);
  CloseHandle(file);
  for (const Case& c : {Case{"nothere.dll", "126"}, Case{text, "193"}}) {
    const Output o = Dravink({"--module", c.module, "state"});
    EXPECT_EQ(o.status, 1u) << c.module;
    // Words of the system's between the path and the number, no insert left.
    const std::regex words("error: cannot load .+: [A-Za-z][^%]* \\(error " + c.number + "\\)\n");
    EXPECT_TRUE(std::regex_match(o.err, words)) << o.err;
  }
  DeleteFileW(Utf16(text).c_str());
}

}  // namespace
}  // namespace dravink::cli::win32
