// The module's export table and its two factories.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "c_host.h"
#include "checked_call.h"
#include "host_fixture.h"

namespace dravink::wine {
namespace {

// name -> ordinal, read from the loaded image's export directory.
std::map<std::string, WORD> ExportedNames(HMODULE module, const IMAGE_EXPORT_DIRECTORY** dir) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The module is already mapped, so the addresses in its headers are offsets from the base and
  // are simply added to it; no translation through the section table is needed.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  *dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  // The name and ordinal arrays run in parallel: entry i of one belongs to entry i of the other.
  const auto* names = reinterpret_cast<const DWORD*>(base + (*dir)->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + (*dir)->AddressOfNameOrdinals);
  std::map<std::string, WORD> exported;
  // The ordinal array holds zero-based indexes into the function table, so Base must be added to
  // get the number a caller imports by: index 1 with Base 1 gives ordinal 2.
  for (DWORD i = 0; i < (*dir)->NumberOfNames; ++i)
    exported[reinterpret_cast<const char*>(base + names[i])] =
        static_cast<WORD>((*dir)->Base + ordinals[i]);
  return exported;
}

TEST(Exports, ExactlyTheTwoFactoriesByNameAndOrdinal) {
  const IMAGE_EXPORT_DIRECTORY* dir = nullptr;
  const auto exported = ExportedNames(Module::Get().Handle(), &dir);
  EXPECT_EQ(exported, (std::map<std::string, WORD>{{DRAVINK_EXPORT_GETDRIVER25, 1},
                                                   {DRAVINK_EXPORT_GETVM30, 2}}));
  // A function exported by ordinal alone has no name and would be absent from the map; the size of
  // the function table rules that out.
  EXPECT_EQ(dir->NumberOfFunctions, 2u);
  EXPECT_EQ(dir->Base, 1u);
}

TEST(Exports, OrdinalsFindTheNamedFunctions) {
  const HMODULE module = Module::Get().Handle();
  const struct {
    const char* name;
    WORD ordinal;
  } cases[] = {{DRAVINK_EXPORT_GETDRIVER25, DRAVINK_ORDINAL_GETDRIVER25},
               {DRAVINK_EXPORT_GETVM30, DRAVINK_ORDINAL_GETVM30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FARPROC byName = GetProcAddress(module, c.name);
    ASSERT_NE(byName, nullptr);
    // MAKEINTRESOURCEA puts the ordinal in the low word of a pointer whose high word is zero,
    // which GetProcAddress takes as an ordinal instead of a string.
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(c.ordinal)), byName);
  }
  // With Base 1 and two functions, 3 is the first ordinal past the end.
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(3)), nullptr);
}

// For an address in a mapped image, AllocationBase is the image's load address, which is also its
// HMODULE value. An address that cannot be queried counts as outside.
bool InsideModule(const void* p) {
  MEMORY_BASIC_INFORMATION info;
  return VirtualQuery(p, &info, sizeof info) != 0 &&
         info.AllocationBase == static_cast<void*>(Module::Get().Handle());
}

class Factories : public HostTest {
 protected:
  // A factory called with a raw argument block: it must remove exactly the
  // bytes pushed, and give a driver whose first word is its 25-entry table.
  DravinkDriver* Made(const void* factory, const Args& args) {
    // The result comes back as the raw eax value, so the pointer cast relies on a 32-bit build.
    // The checks here are non-fatal because the method has to return a value; the caller stops on
    // null.
    const CallRecord call = CallChecked(factory, args);
    EXPECT_EQ(call.espDelta, 0);
    auto* made = reinterpret_cast<DravinkDriver*>(call.eax);
    EXPECT_NE(made, nullptr);
    return made;
  }
};

TEST_F(Factories, RemoveTheirArgumentsAndReturnADriverWithItsTable) {
  const Args vm30 = Args().Word(0).Ptr(kWindow).Ptr(ports.Host());
  Args driver25 = vm30;
  // The longer block starts as a copy of the first three arguments and gains five words: 3 * 4 =
  // 12 bytes become 8 * 4 = 32. A factory that removed the other's count would show up in
  // espDelta.
  for (uint32_t ignored : {0xFFFFFFFFu, 0u, 0x80u, 1u, 0xDEADBEEFu}) driver25.Word(ignored);
  ASSERT_EQ(vm30.Bytes(), 12u);
  ASSERT_EQ(driver25.Bytes(), 32u);
  const void* factories[] = {reinterpret_cast<const void*>(Module::Get().GetVM30()),
                             reinterpret_cast<const void*>(Module::Get().GetDriver25())};
  const Args* args[] = {&vm30, &driver25};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "GetVM30" : "GetDriver25");
    DravinkDriver* made = Made(factories[i], *args[i]);
    ASSERT_NE(made, nullptr);
    for (int entry = 0; entry < DRAVINK_ENTRIES; ++entry)
      EXPECT_TRUE(InsideModule(EntryAddress(made, entry))) << "entry " << entry;
    // The table is shared: drivers from either factory point to the same one as the fixture's
    // driver.
    EXPECT_EQ(made->Entries, driver->Entries);
  }
}

TEST_F(Factories, EachCallMakesAnIndependentDriver) {
  DravinkDriver* second = Module::Get().GetDriver25()(0x80, kWindow, ports.Host(), 1, 2, 3, 4, 5);
  ASSERT_NE(second, driver);
  // Each driver gets a change at a different address, 5 here and 6 in the other, so state leaking
  // in either direction would be seen.
  Entries().SetLinkStatus(driver, 5, 3);
  EXPECT_EQ(second->Entries->GetLinkStatus(second, 5), DRAVINK_STATUS_GOOD);
  second->Entries->SetLinkStatus(second, 6, 2);
  EXPECT_EQ(Entries().GetLinkStatus(driver, 6), DRAVINK_STATUS_GOOD);
  EXPECT_EQ(Entries().GetLinkStatus(driver, 5), DRAVINK_STATUS_ERROR);
  // Both drivers use the same host, and neither making them nor setting and reading link status
  // may call it.
  EXPECT_TRUE(ports.Calls().empty());
}

// Split-nozzle mode shows in GetState for an address that the stored state
// does not concern: it is answered without a request.
TEST_F(Factories, OnlyBit7OfTheLowByteOfTheFlagsSelectsSplitNozzles) {
  // 0x180 and 0x100 differ only in bit 7, which shows that higher bits have no say; 0x7F shows the
  // same for the lower seven.
  const struct {
    uint32_t flags;
    bool split;
  } cases[] = {{0x80, true}, {0xFF, true},  {0x180, true},
               {0, false},   {0x7F, false}, {0x100, false}};
  for (const auto& c : cases) {
    for (bool driver25 : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(c.flags) + (driver25 ? " GetDriver25" : " GetVM30"));
      DravinkDriver* made =
          driver25 ? Module::Get().GetDriver25()(c.flags, kWindow, ports.Host(), ~0u, 0x80, 1, 2, 3)
                   : Module::Get().GetVM30()(c.flags, kWindow, ports.Host());
      // The port manager is shared by all the cases, so it is reset to make the frame count below
      // belong to this driver alone.
      ports.Reset();
      ports.Answer("01S22");
      DravinkTrkState state;
      made->Entries->GetState(&state, made, 1, 3, 0);
      // Without split nozzles the queued answer is used up by one request and gives 0xE2; with
      // them no frame goes out and the state is 0xC0.
      EXPECT_EQ(ports.Frames().size(), c.split ? 0u : 1u);
      EXPECT_EQ(state.StateCode, c.split ? 0xC0 : 0xE2);
    }
  }
}

TEST_F(Factories, AHostInCUsesTheSameInterface) {
  DravinkDriver* made = c_host_new_driver(Module::Get().GetVM30(), ports.Host());
  ASSERT_NE(made, nullptr);
  uint8_t byC[64], byCpp[64];
  // All 64 bytes are compared below, so those a call leaves unwritten must start out equal.
  std::memset(byC, 0, sizeof byC);
  std::memset(byCpp, 0, sizeof byCpp);
  EXPECT_EQ(c_host_name(made, byC), DRAVINK_STATUS_GOOD);
  Entries().GetName(byCpp, driver);
  EXPECT_EQ(std::memcmp(byC, byCpp, sizeof byC), 0);
  // Two untouched buffers would also compare equal; a first byte of 22 proves that the name was
  // written.
  EXPECT_EQ(byC[0], 22);
}

}  // namespace
}  // namespace dravink::wine
