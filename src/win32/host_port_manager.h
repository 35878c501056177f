// The host's port-manager object behind the core's PortManager interface:
// each operation calls the host's routine at its position, under the
// structured-exception guard.
#pragma once

#include "dravink/host.h"
#include "driver/vm30.h"
#include "link/port_manager.h"

namespace dravink::win32 {

class HostPortManager final : public link::PortManager {
 public:
  explicit HostPortManager(DravinkPortManager* host) : host_(host) {}

  // The driver as the host knows it, whose port manager this is: the data
  // of the routines registered with the host.
  void Bind(DravinkDriver* view) { view_ = view; }
  // Every driver of the module is made on one of these.
  static DravinkDriver* ViewOf(const TVM30& driver) {
    return static_cast<const HostPortManager*>(driver.PortManager)->view_;
  }

  int32_t GetError(int32_t channel) override;
  void SetError(int32_t channel, int32_t code) override;
  void SetStatus(int32_t channel, uint8_t status) override;
  uint8_t GetStatus(int32_t channel) override;
  void SetReplyCheck(int32_t channel, link::ReplyValidator validator) override;
  void SetReopenHandler(int32_t channel, link::ReopenHandler handler) override;
  void OpenPort(int32_t channel, int32_t a, int32_t speed, int32_t b, int32_t c,
                int32_t d) override;
  int32_t Transfer(const link::TransferRequest* requests, int32_t count) override;
  link::TransferRequest MakeRequest(int32_t channel, int32_t channel2, const uint8_t* frame,
                                    int32_t frameLength, uint8_t* buffer, int32_t replyLength,
                                    int32_t a, int32_t b) override;

 private:
  const DravinkPortManagerTable& Table() const { return *host_->Table; }
  DravinkPortManager* host_;
  DravinkDriver* view_ = nullptr;
};

}  // namespace dravink::win32
