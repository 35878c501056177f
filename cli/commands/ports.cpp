/*
 * Prints a record for each serial device the system lists or --device names. RunPorts gathers both
 * sets and PrintPorts merges and writes them. Use and holder arrive already filled in by ListPorts
 * and DescribePort.
 */
#include "cli/commands/ports.h"

#include <algorithm>

#include "cli/output/records.h"
#include "cli/session/session.h"

namespace dravink::cli {

namespace {

const char* UseWord(ListedPort::Use use) {
  switch (use) {
    case ListedPort::Use::kFree:
      return "free";
    case ListedPort::Use::kBusy:
      return "busy";
    default:
      return "unknown";
  }
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

int PrintPorts(std::vector<ListedPort> devices, const std::vector<std::string>& extra, bool json,
               std::ostream& out) {
  // Stable names count as a match, so a by-id link to a listed /dev/ttyUSB0 adds no second record.
  // The search includes devices appended on earlier passes, so a path given twice prints once.
  for (const auto& path : extra) {
    const bool listed = std::any_of(devices.begin(), devices.end(), [&](const ListedPort& d) {
      return d.path == path || std::find(d.names.begin(), d.names.end(), path) != d.names.end();
    });
    if (!listed) devices.push_back(DescribePort(path));
  }
  if (devices.empty()) {
    Record r{"ports"};
    if (json) {
      Print(r.Add("count", int64_t{0}), true, out);
    } else {
      out << "ports: no serial devices found\n";
    }
    return 0;
  }
  for (const auto& d : devices) {
    Record r{"port"};
    r.Add("device", d.path).Add("use", std::string(UseWord(d.use)));
    // holder names who has a busy port, but otherwise says why its state is unknown, hence the two
    // keys.
    if (!d.holder.empty()) r.Add(d.use == ListedPort::Use::kBusy ? "by" : "why", d.holder);
    if (!d.driver.empty()) r.Add("driver", d.driver);
    if (!d.names.empty()) r.Add("names", Joined(d.names));
    Print(r, json, out);
  }
  return 0;
}

int RunPorts(const Settings& settings, std::ostream& out) {
  std::vector<std::string> given;
  for (const auto& [channel, path] : settings.devices) given.push_back(path);
  return PrintPorts(ListPorts(), given, settings.json, out);
}

}  // namespace dravink::cli
