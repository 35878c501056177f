// A driver made by the module's factory on the test host's port manager.
#pragma once

#include <gtest/gtest.h>

#include "dravink/host.h"
#include "module.h"
#include "test_port_manager.h"

namespace dravink::wine {

class HostTest : public ::testing::Test {
 protected:
  DravinkDriver* NewDriver(uint32_t flags = 0) {
    return Module::Get().GetVM30()(flags, kWindow, ports.Host());
  }
  const DravinkEntries& Entries() const { return *driver->Entries; }

  static inline void* const kWindow = reinterpret_cast<void*>(0x00010ABC);
  TestPortManager ports;
  DravinkDriver* driver = NewDriver();
};

}  // namespace dravink::wine
