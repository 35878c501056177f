// Two threads of a host on one line of Dravink.dll: ReadTotal, whose reply
// the validator rejects, on one; the unlocked Start or PollStatus on the
// other, each of its exchanges run whole while the rejected reply is being
// reported. The verdict is the exchange's own: the rejected total is never
// decoded, whatever the host's port manager does meanwhile.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "module.h"
#include "own_ports.h"
#include "raised.h"

namespace dravink::wine {
namespace {

enum class AfterRejection { kRaisesFromSetStatus, kKeepsStatusGood };

// A host port manager for line 1 that answers at once: the totalizer with a
// check byte that does not match, anything else well. Where the rejected
// reply is reported it lets one exchange of the other thread run first.
struct Overlap {
  DravinkPortManager host{&PortTableOf<Overlap>()};  // first: what the driver holds
  AfterRejection after = AfterRejection::kRaisesFromSetStatus;
  std::atomic<uint8_t> status{DRAVINK_STATUS_GOOD};
  std::atomic<DravinkReplyCheckCode> code{nullptr};
  std::atomic<void*> data{nullptr};
  HANDLE rejected = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> finished{false};
  std::atomic<int> others{0};

  struct Request {
    const uint8_t* frame;
    uint8_t* buffer;
    int32_t replyLength;
  };

  ~Overlap() {
    CloseHandle(rejected);
    CloseHandle(done);
  }
  // A missing exchange shows as a count short, not as a hang.
  void LetTheOtherRun() {
    SetEvent(rejected);
    WaitForSingleObject(done, 30'000);
  }
  static Overlap& Of(DravinkPortManager* self) { return *reinterpret_cast<Overlap*>(self); }

  static int32_t DRAVINK_CALL GetError(DravinkPortManager*, int32_t) { return 0; }
  static void DRAVINK_CALL SetError(DravinkPortManager*, int32_t, int32_t) {}
  static void DRAVINK_CALL SetStatus(DravinkPortManager* self, int32_t, uint32_t status) {
    Overlap& o = Of(self);
    o.status.store(static_cast<uint8_t>(status));
    if (status == DRAVINK_STATUS_GOOD || o.after != AfterRejection::kRaisesFromSetStatus) return;
    o.LetTheOtherRun();
    RaiseHost(HostError(EXCEPTION_NONCONTINUABLE, {0xBAD}));
  }
  static uint8_t DRAVINK_CALL GetStatus(DravinkPortManager* self, int32_t) {
    return Of(self).status.load();
  }
  static void DRAVINK_CALL SetReplyCheck(DravinkPortManager* self, int32_t, DravinkReplyCheck c) {
    Of(self).data.store(c.Data);
    Of(self).code.store(c.Code);
  }
  static void DRAVINK_CALL MakeRequest(DravinkTransferRequest* result, DravinkPortManager*, int32_t,
                                       int32_t, const uint8_t* frame, int32_t, uint8_t* buffer,
                                       int32_t replyLength, int32_t, int32_t) {
    const Request request{frame, buffer, replyLength};
    static_assert(sizeof request <= sizeof result->Bytes);
    std::memcpy(result->Bytes, &request, sizeof request);
  }
  static int32_t DRAVINK_CALL Transfer(DravinkPortManager* self, const DravinkTransferRequest* pair,
                                       int32_t) {
    Overlap& o = Of(self);
    Request receive, send;
    std::memcpy(&receive, pair[0].Bytes, sizeof receive);
    std::memcpy(&send, pair[1].Bytes, sizeof send);
    const char letter = static_cast<char>(send.frame[3]);
    const std::string payload =
        letter == 'C' ? "01C1;000099999" : std::string("01") + letter + "10";
    std::string reply = "\x02" + payload;
    char x = 0;
    for (char c : payload) x ^= c;
    reply += letter == 'C' ? static_cast<char>(x ^ 0x55) : x;
    reply.resize(static_cast<std::size_t>(receive.replyLength), '0');
    std::memcpy(receive.buffer, reply.data(), reply.size());
    const auto length = static_cast<uint8_t>(reply.size());
    const bool good = o.code.load()(o.data.load(), 2, receive.buffer, 0, &length, &length) & 1;
    if (!good && o.after == AfterRejection::kKeepsStatusGood) {
      o.LetTheOtherRun();
      o.status.store(DRAVINK_STATUS_GOOD);
    }
    return 0;
  }
};

struct Other {
  Overlap* ports;
  DravinkDriver* driver;
  void (*exchange)(DravinkDriver*);
};
// One exchange per rejected reply, until the readings are over.
DWORD WINAPI ServeRejections(void* p) {
  const Other& o = *static_cast<Other*>(p);
  for (;;) {
    WaitForSingleObject(o.ports->rejected, INFINITE);
    if (o.ports->finished.load()) return 0;
    const auto raised = Catch([&]() noexcept { o.exchange(o.driver); });
    if (raised) return 1;
    o.ports->others.fetch_add(1);
    SetEvent(o.ports->done);
  }
}

TEST(OverlappingExchanges, ARejectedReplyStaysRejectedWhateverTheOtherThreadDoesOnItsLine) {
  const struct {
    const char* what;
    AfterRejection after;
    void (*other)(DravinkDriver*);
    int readings;  // PollStatus pauses 10 ms after each
  } cases[] = {
      {"Start, SetStatus raises", AfterRejection::kRaisesFromSetStatus,
       [](DravinkDriver* d) { d->Entries->Start(d, 1, 1, 1, 0); }, 4000},
      {"PollStatus, SetStatus raises", AfterRejection::kRaisesFromSetStatus,
       [](DravinkDriver* d) { d->Entries->PollStatus(d, 1, 1); }, 1000},
      {"Start, status 1 kept", AfterRejection::kKeepsStatusGood,
       [](DravinkDriver* d) { d->Entries->Start(d, 1, 1, 1, 0); }, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Overlap ports;
    ports.after = c.after;
    DravinkDriver* driver = Module::Get().GetVM30()(0, nullptr, &ports.host);
    ASSERT_NE(driver, nullptr);
    Other other{&ports, driver, c.other};
    const HANDLE thread = CreateThread(nullptr, 0, ServeRejections, &other, 0, nullptr);
    int decoded = 0, good = 0, raised = 0;
    for (int i = 0; i < c.readings; ++i) {
      double total = -1;
      uint64_t others = 1;
      raised += Catch([&]() noexcept {
                  driver->Entries->ReadTotal(driver, 1, 1, 1, &total, &others, 0, 0);
                }).has_value();
      decoded += total != 0;
      good += driver->Entries->GetLinkStatus(driver, 1) == DRAVINK_STATUS_GOOD;
    }
    ports.finished.store(true);
    SetEvent(ports.rejected);
    WaitForSingleObject(thread, INFINITE);
    DWORD exit = 2;
    GetExitCodeThread(thread, &exit);
    CloseHandle(thread);
    EXPECT_EQ(exit, 0u);                         // the other thread's exchanges raised nothing
    EXPECT_EQ(ports.others.load(), c.readings);  // each reading overlapped one exchange
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(decoded, 0);
    EXPECT_EQ(good, 0);
  }
}

}  // namespace
}  // namespace dravink::wine
