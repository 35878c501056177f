// The serial devices on Windows: the COM ports in the system's serial device map.
#include <windows.h>

#include <algorithm>

#include "ports/port_list.h"
#include "ports/win32/com_port_manager.h"
#include "ports/win32/system_text.h"
#include "ports/win32/utf8.h"

namespace dravink::ports {

namespace {

// COM10 after COM9; other names after the COM ports, by name.
bool Before(const ListedPort& a, const ListedPort& b) {
  const auto key = [](const std::string& name) {
    const bool com = name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
                     name.find_first_not_of("0123456789", 3) == std::string::npos;
    return std::make_pair(com ? std::stoul(name.substr(3)) : ~0ul, name);
  };
  return key(a.path) < key(b.path);
}

// Free when it opens without sharing; busy when Windows refuses that because
// another program has it.
void Probe(ListedPort& d) {
  const auto path = win32::DevicePath(d.path);
  if (!path) {
    d.holder = "not a port name";
    return;
  }
  const HANDLE handle = win32::OpenAlone(*path);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (win32::HeldElsewhere(error)) {
      d.use = ListedPort::Use::kBusy;
      d.holder = "another program";
    } else {
      d.holder = win32::SystemText(error);
    }
    return;
  }
  CloseHandle(handle);
  d.use = ListedPort::Use::kFree;
}

}  // namespace

std::vector<ListedPort> ListPorts() {
  std::vector<ListedPort> devices;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return devices;  // no serial device at all
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t data[256];
    DWORD nameLength = sizeof name / sizeof name[0];
    DWORD dataBytes = sizeof data - sizeof data[0];
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataBytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataBytes / sizeof data[0]] = L'\0';
    ListedPort d;
    d.path = win32::Utf8(data);
    d.driver = win32::Utf8(std::wstring_view(name, nameLength));  // \Device\Serial0, \Device\VCP0
    Probe(d);
    devices.push_back(std::move(d));
  }
  RegCloseKey(key);
  std::sort(devices.begin(), devices.end(), Before);
  return devices;
}

ListedPort DescribePort(const std::string& path) {
  ListedPort d;
  d.path = path;
  Probe(d);
  return d;
}

}  // namespace dravink::ports
