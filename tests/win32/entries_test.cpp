// The 25 entries called by position: each removes exactly its documented
// arguments and hands the host's x87 control word back; and the entries
// that need no dispenser, in full.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "checked_call.h"
#include "host_fixture.h"
#include "test_menu.h"

namespace dravink::wine {
namespace {

// What the entries write through their reference arguments.
struct Outputs {
  // Holds a length byte and the 255 characters it can count. Where resultArea is set, its address
  // goes into the argument block ahead of Self.
  uint8_t area[256];  // the result area of GetName and GetState
  // The width test never reads these values back; they give the entries valid memory to write to.
  double volume = -1, money = -1, total = -1;
  uint64_t other = 0;
  int32_t param = 0;
  TestMenu menu;
};

struct EntryCase {
  // Must equal the row's index in the table; the test asserts it, so a row out of place stops the
  // run.
  int entry;
  // Leaves out Self and the result area. Entry 11, for example, takes five words and one 8-byte
  // Float, 5 * 4 + 8 = 28.
  uint32_t width;  // bytes of arguments after Self, as documented
  bool resultArea;
  Returns returns;
  // A plain function pointer, so the lambdas can capture nothing. What they pass by address must
  // live in Outputs, which outlasts the call.
  void (*args)(Args&, Outputs&);  // the arguments after Self
  // When it is not 0 the call never returns, so there is no CallRecord to check, only the
  // exception.
  DWORD raises;                   // 0: returns
};

// Line 1, address 1, nozzle 1 wherever an entry takes them. Nothing is
// scripted: every request gets no answer, which is no failure.
const EntryCase kEntryCases[] = {
    {0, 0, false, Returns::Integer, [](Args&, Outputs&) {}, DRAVINK_EXCEPTION_ABSTRACT},
    {1, 0, true, Returns::Integer, [](Args&, Outputs&) {}, 0},
    {2, 8, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(1); }, 0},
    {3, 4, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1); }, 0},
    {4, 12, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(1).Word(0); }, 0},
    {5, 4, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(5); }, 0},
    {6, 16, false, Returns::Integer,
     [](Args& a, Outputs& o) { a.Word(1).Word(1).Ptr(&o.volume).Ptr(&o.money); }, 0},
    {7, 28, false, Returns::Integer,
     [](Args& a, Outputs& o) {
       // The outputs are passed as addresses of one word each, so other takes 4 bytes of the block
       // although it points at 8: seven words, 28 bytes.
       a.Word(1).Word(1).Word(1).Ptr(&o.total).Ptr(&o.other).Word(7).Word(7);
     },
     0},
    {8, 28, false, Returns::Integer,
     [](Args& a, Outputs&) {
       // Seven different values with the top bit set, 0x80000000 to 0x80000006, for an entry that
       // should ignore them all.
       for (int i = 0; i < 7; ++i) a.Word(0x80000000u + i);
     },
     0},
    {9, 12, false, Returns::Float, [](Args& a, Outputs& o) { a.Word(1).Word(1).Ptr(&o.money); }, 0},
    {10, 8, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(1); }, 0},
    {11, 28, false, Returns::Integer,
     [](Args& a, Outputs&) { a.Word(1).Word(1).Word(1).Word(0).Word(0).Float(12.34); }, 0},
    {12, 12, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(2).Word(3); }, 0},
    {13, 24, false, Returns::Integer,
     [](Args& a, Outputs&) { a.Word(1).Word(1).Word(1).Word(0).Float(10.0); }, 0},
    {14, 24, false, Returns::Integer,
     [](Args& a, Outputs&) { a.Word(1).Word(1).Word(1).Word(0).Float(100.0); }, 0},
    {15, 12, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(1).Word(1); }, 0},
    {16, 4, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1); }, 0},
    {17, 12, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(~0u).Word(0).Word(~0u); }, 0},
    {18, 16, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(2).Word(3).Word(4); },
     0},
    {19, 16, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(1).Word(1).Word(1); },
     0},
    {20, 8, false, Returns::Integer, [](Args& a, Outputs& o) { a.Word(7).Ptr(&o.param); }, 0},
    {21, 12, true, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(1).Word(4); }, 0},
    {22, 16, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(1).Word(0).Word(0); },
     0},
    {23, 16, false, Returns::Integer, [](Args& a, Outputs&) { a.Word(1).Word(1).Word(9).Word(0); },
     0},
    // A menu without children: nothing is added.
    {24, 8, false, Returns::Integer,
     [](Args& a, Outputs& o) {
       a.Ptr(o.menu.Root().Host()).Ptr(reinterpret_cast<const void*>(TestMenu::AddItem()));
     },
     0},
};

class EntryWidths : public HostTest {};

// One driver serves all the entries in turn, while the outputs and the argument block are made
// anew for each.
TEST_F(EntryWidths, EveryEntryRemovesItsArgumentsAndKeepsTheHostsControlWord) {
  // The loop runs to DRAVINK_ENTRIES, so a shorter table would be read past its end. With the
  // index check below, it also proves that each position is called once.
  ASSERT_EQ(std::size(kEntryCases), static_cast<std::size_t>(DRAVINK_ENTRIES));
  for (int i = 0; i < DRAVINK_ENTRIES; ++i) {
    const EntryCase& c = kEntryCases[i];
    SCOPED_TRACE("entry " + std::to_string(c.entry));
    ASSERT_EQ(c.entry, i);
    Outputs out;
    std::memset(out.area, 0xFF, sizeof out.area);
    Args args;
    // The result area comes before Self, at the lowest address, the same order as in GetName(area,
    // driver).
    if (c.resultArea) args.Ptr(out.area);
    args.Ptr(driver);
    c.args(args, out);
    // Checks the row before it is used: a block of the wrong size would make the stack check blame
    // the entry. Entry 21 has 8 + 12 = 20 bytes, entry 0 only the 4 of Self.
    ASSERT_EQ(args.Bytes(), (c.resultArea ? 8u : 4u) + c.width);

    // Declared outside the lambda and zeroed, since it is filled only if the call returns.
    CallRecord call{};
    const auto raised = Catch(
        [&]() noexcept { call = CallChecked(EntryAddress(driver, c.entry), args, c.returns); });
    if (c.raises != 0) {
      ASSERT_TRUE(raised.has_value());
      EXPECT_EQ(raised->code, c.raises);
      EXPECT_EQ(raised->cw, AsStored(kHostControlWord));
      // The record is still all zeros here, so the checks below would say nothing about the entry.
      continue;
    }
    ASSERT_FALSE(raised.has_value()) << *raised;
    // An entry that removed one word too few would leave -4 here, one word too many 4.
    EXPECT_EQ(call.espDelta, 0);
    EXPECT_EQ(call.cwAfter, AsStored(kHostControlWord));
    // These flags are sticky, so an exception that the entry met while it was masked still shows.
    // Left pending under the host's control word, it could fault at the host's next x87
    // instruction.
    EXPECT_EQ(call.swAfter & kFpuExceptionFlags, 0);
  }
}

class SimpleEntries : public HostTest {
 protected:
  // A snapshot indexed by line number, index 0 included, so that one comparison shows a change on
  // whichever line it happened.
  std::array<uint8_t, 33> LinkStatuses() {
    std::array<uint8_t, 33> statuses{};
    for (int line = 0; line <= 32; ++line) statuses[line] = Entries().GetLinkStatus(driver, line);
    return statuses;
  }
};

TEST_F(SimpleEntries, Reserved0RaisesTheAbstractError) {
  const auto raised = Catch([&]() noexcept { Entries().Reserved0(driver); });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->code, DRAVINK_EXCEPTION_ABSTRACT);
  EXPECT_EQ(raised->flags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
  EXPECT_EQ(raised->Message(), "Abstract Error");
  const char* text = reinterpret_cast<const char*>(raised->params[DRAVINK_EXCEPTION_PARAM_MESSAGE]);
  // The length leaves out the closing zero, so the text can be read by its length or as a C
  // string.
  EXPECT_EQ(text[raised->params[DRAVINK_EXCEPTION_PARAM_LENGTH]], '\0');
}

TEST_F(SimpleEntries, GetNameWritesTheLengthByteAndTheTextAndNothingMore) {
  uint8_t area[256];
  std::memset(area, 0xFF, sizeof area);
  Entries().GetName(area, driver);
  // The space after \xEB also ends that escape; a hex digit in its place would be read as part of
  // it.
  const std::string text = "v2.50#\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB Dravink";  // Windows-1251
  ASSERT_EQ(text.size(), 22u);
  EXPECT_EQ(area[0], 22);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area + 1), 22), text);
  // Byte 0 is the length and 1 to 22 the text, so 23 is the first byte that must keep its filling.
  for (std::size_t i = 23; i < sizeof area; ++i) ASSERT_EQ(area[i], 0xFF) << "byte " << i;
}

TEST_F(SimpleEntries, GetParamAnswersItsTableInAL) {
  const struct {
    int32_t number;
    bool known;
    int32_t value;
  } cases[] = {{0, false, 0}, {1, true, 1},   {2, true, 0},        {3, true, 1},
               {4, true, 1},  {5, true, 1},   {6, true, 0},        {7, true, 1200},
               {8, false, 0}, {-1, false, 0}, {INT_MIN, false, 0}, {INT_MAX, false, 0}};
  constexpr int32_t kUntouched = 0x5A5A5A5A;
  for (const auto& c : cases) {
    SCOPED_TRACE("parameter " + std::to_string(c.number));
    int32_t value = kUntouched;
    // Called by address rather than through Entries(), to see the whole of EAX. Only AL carries
    // the answer, hence the mask below.
    const CallRecord call =
        CallChecked(EntryAddress(driver, DRAVINK_GET_PARAM),
                    Args().Ptr(driver).Word(static_cast<uint32_t>(c.number)).Ptr(&value));
    EXPECT_EQ(call.eax & 0xFF, c.known ? 1u : 0u);
    // An unknown number must leave the caller's variable as it was, which is why the filling is a
    // value the table does not hold.
    EXPECT_EQ(value, c.known ? c.value : kUntouched);
  }
}

TEST_F(SimpleEntries, AFreshDriverHasAGoodLinkOnEveryLine) {
  const auto statuses = LinkStatuses();
  for (int line = 1; line <= 32; ++line) EXPECT_EQ(statuses[line], DRAVINK_STATUS_GOOD) << line;
  // Line 0 has no table entry: it has had no good exchange.
  EXPECT_EQ(statuses[0], DRAVINK_STATUS_ERROR);
  EXPECT_EQ(Entries().GetLinkStatus(driver, 33), DRAVINK_STATUS_ERROR);
}

TEST_F(SimpleEntries, SetLinkStatusStoresTheLowByteOfOneLine) {
  const struct {
    int32_t line;
    int32_t status;
    uint8_t stored;
  } cases[] = {{5, 0x102, 2}, {1, 3, 3}, {32, 0xFF, 0xFF}, {7, 0, 0}, {9, -1, 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    // Taken anew for each row, because the statuses stored by earlier rows stay in the driver.
    auto expected = LinkStatuses();
    Entries().SetLinkStatus(driver, c.line, c.status);
    expected[c.line] = c.stored;
    EXPECT_EQ(LinkStatuses(), expected);
  }
  EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(SimpleEntries, SetLinkStatusOutsideTheLinesChangesNothing) {
  const auto before = LinkStatuses();
  // The nearest numbers outside 1 to 32, and the extremes, where arithmetic on the line before its
  // range check could overflow.
  for (int32_t line : {0, 33, -1, INT_MIN, INT_MAX}) Entries().SetLinkStatus(driver, line, 2);
  EXPECT_EQ(LinkStatuses(), before);
}

TEST_F(SimpleEntries, TheNopsTouchNothing) {
  // Gives one line a status unlike that of a fresh driver, so that a reset would show as well as a
  // store.
  Entries().SetLinkStatus(driver, 3, 2);
  const auto before = LinkStatuses();
  for (uint32_t v : {0u, 1u, 0xFFFFFFFFu, 0x80000000u}) {
    const auto i = static_cast<int32_t>(v);
    Entries().Nop5(driver, i);
    Entries().Nop8(driver, i, i, i, i, i, i, i);
    Entries().Nop12(driver, i, i, i);
    Entries().Nop17(driver, i, i, i);
    Entries().Nop18(driver, i, i, i, i);
  }
  EXPECT_EQ(LinkStatuses(), before);
  EXPECT_TRUE(ports.Calls().empty());
}

}  // namespace
}  // namespace dravink::wine
