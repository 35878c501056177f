// Two threads on one line: a reading whose reply the validator rejects on
// one, the unlocked entries on the other, each of the other's exchanges run
// whole while the rejected reply is being reported. The verdict is the
// exchange's own: the other thread's accepted reply neither resets nor
// overwrites it, and the rejected reply is never decoded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>

#include "driver/operation_table.h"
#include "driver/vm30.h"
#include "support/recording_pause.h"
#include "support/scripted_port_manager.h"
#include "table/vm30_table.h"

namespace dravink {
namespace {

// What the port manager does once the validator has rejected a reply.
enum class AfterRejection {
  kRaisesFromSetStatus,  // the report raises, and the error code reads 0
  kKeepsStatusGood,      // Transfer then stores status 1 itself
};

// Answers every request of line 1 at once: the totalizer with a check byte
// that does not match, anything else well. Where the rejected reply is
// reported it lets one exchange of the other thread run whole first.
class OverlapPorts final : public link::PortManager {
 public:
  explicit OverlapPorts(AfterRejection after) : after_(after) {}

  // The other thread: one exchange per rejected reply, until Finish.
  void ServeRejections(const std::function<void()>& exchange) {
    for (;;) {
      rejected_.acquire();
      if (finished_.load()) return;
      exchange();
      others_.fetch_add(1);
      done_.release();
    }
  }
  void Finish() {
    finished_.store(true);
    rejected_.release();
  }
  int Others() const { return others_.load(); }

  int32_t GetError(int32_t) override { return 0; }
  void SetError(int32_t, int32_t) override {}
  void SetStatus(int32_t, uint8_t status) override {
    status_.store(status);
    if (status == link::kStatusGood || after_ != AfterRejection::kRaisesFromSetStatus) return;
    LetTheOtherRun();
    throw testing::HostError(testing::Op::SetStatus);
  }
  uint8_t GetStatus(int32_t) override { return status_.load(); }
  void SetReplyCheck(int32_t, link::ReplyValidator validator) override {
    std::lock_guard lock(mutex_);
    validator_ = validator;
  }
  void SetReopenHandler(int32_t, link::ReopenHandler) override {}
  void OpenPort(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  link::TransferRequest MakeRequest(int32_t, int32_t, const uint8_t* frame, int32_t,
                                    uint8_t* buffer, int32_t replyLength, int32_t,
                                    int32_t) override {
    const Packed packed{frame, buffer, replyLength};
    link::TransferRequest request;
    static_assert(sizeof packed <= sizeof request.bytes);
    std::memcpy(request.bytes.data(), &packed, sizeof packed);
    return request;
  }
  int32_t Transfer(const link::TransferRequest* requests, int32_t) override {
    Packed receive, send;
    std::memcpy(&receive, requests[0].bytes.data(), sizeof receive);
    std::memcpy(&send, requests[1].bytes.data(), sizeof send);
    const char letter = static_cast<char>(send.frame[3]);
    std::string reply =
        testing::Framed(letter == 'C' ? "01C1;000099999" : "01" + std::string(1, letter) + "10");
    if (letter == 'C') reply.back() = static_cast<char>(reply.back() ^ 0x55);
    reply.resize(static_cast<std::size_t>(receive.replyLength), '0');
    std::memcpy(receive.buffer, reply.data(), reply.size());
    link::ReplyValidator validator;
    {
      std::lock_guard lock(mutex_);
      validator = validator_;
    }
    const auto length = static_cast<uint8_t>(reply.size());
    const bool good = validator(2, receive.buffer, 0, length, length);
    if (!good && after_ == AfterRejection::kKeepsStatusGood) {
      LetTheOtherRun();
      status_.store(link::kStatusGood);
    }
    return 0;
  }

 private:
  struct Packed {
    const uint8_t* frame;
    uint8_t* buffer;
    int32_t replyLength;
  };
  void LetTheOtherRun() {
    rejected_.release();
    done_.acquire();
  }

  const AfterRejection after_;
  std::mutex mutex_;
  link::ReplyValidator validator_;
  std::atomic<uint8_t> status_{link::kStatusGood};
  std::binary_semaphore rejected_{0}, done_{0};
  std::atomic<bool> finished_{false};
  std::atomic<int> others_{0};
};

TEST(OverlappingExchanges, ARejectedReplyStaysRejectedWhateverTheOtherThreadDoesOnItsLine) {
  const struct {
    const char* what;
    AfterRejection after;
    void (*other)(TVM30&);
  } cases[] = {
      {"Start, SetStatus raises", AfterRejection::kRaisesFromSetStatus,
       [](TVM30& d) { d.Operations->Start(d, 1, 1, 1, false); }},
      {"PollStatus, SetStatus raises", AfterRejection::kRaisesFromSetStatus,
       [](TVM30& d) { d.Operations->PollStatus(d, 1, 1); }},
      {"Start, status 1 kept", AfterRejection::kKeepsStatusGood,
       [](TVM30& d) { d.Operations->Start(d, 1, 1, 1, false); }},
  };
  constexpr int kReadings = 4000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OverlapPorts ports(c.after);
    testing::RecordingPause pause;
    TVM30 driver(0, &ports, pause, kVM30Operations);
    std::thread other([&] { ports.ServeRejections([&] { c.other(driver); }); });
    int decoded = 0, good = 0;
    for (int i = 0; i < kReadings; ++i) {
      double total = -1;
      uint64_t others = 1;
      driver.Operations->ReadTotal(driver, 1, 1, 1, total, others, 0, 0);
      decoded += total != 0;
      good += driver.LinkStatus[1].load() == link::kStatusGood;
    }
    ports.Finish();
    other.join();
    EXPECT_EQ(ports.Others(), kReadings);  // each reading overlapped one exchange
    EXPECT_EQ(decoded, 0);
    EXPECT_EQ(good, 0);
  }
}

}  // namespace
}  // namespace dravink
