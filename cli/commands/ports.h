// `ports`: the serial devices present (ports/port_list.h), printed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ports/port_list.h"

namespace dravink::cli {

using ports::DescribePort;
using ports::ListedPort;
using ports::ListPorts;
#ifndef _WIN32
using ports::SystemFolders;
#endif

// Prints devices, and those of extra (the --device paths) that are not among
// them; one record each, a line saying there are none otherwise.
int PrintPorts(std::vector<ListedPort> devices, const std::vector<std::string>& extra, bool json,
               std::ostream& out);

struct Settings;
// `ports`: the system's devices and those of --device. Exit status 0.
int RunPorts(const Settings& settings, std::ostream& out);

}  // namespace dravink::cli
