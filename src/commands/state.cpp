#include "commands/state.h"

#include "commands/messages.h"
#include "commands/request.h"

namespace dravink::commands {

namespace {

constexpr uint32_t kPollPause = 10;   // ms after every S exchange
constexpr uint32_t kAckPause = 1300;  // ms after the N request

// Answers status "9" with the N request, in the buffer of the running poll.
void SendAck(TVM30& driver, int32_t line, int32_t addr, Buffer& buffer) {
  PutHeader(buffer, addr, 'N');
  Request(driver, line, buffer, messages::kState);
  driver.Pauses->Sleep(kAckPause);
}

// Statuses that carry the nozzle in their digit; it must fit the code's low
// three bits, or the reply does not decode.
constexpr bool CarriesNozzle(uint8_t c) {
  return c == '2' || c == '4' || (c >= '5' && c <= '7');
}

// The line's code after status c with nozzle n.
uint8_t MapStatus(TVM30& driver, int32_t line, int32_t addr, Buffer& buffer, uint8_t c, uint8_t n) {
  auto& state = driver.DispState[line];
  const int code = CodeOfStatus(c, n);
  if (code == kUndecodable) {
    driver.LinkStatus[line].store(link::kStatusError, std::memory_order_relaxed);
    return kStateUnknown;
  }
  if (code != kKeepsCode) state = static_cast<uint8_t>(code);
  if (c == '9') {  // before the N request
    SendAck(driver, line, addr, buffer);
    driver.SelNozzle[line] = 0;
  }
  return state;
}

}  // namespace

int CodeOfStatus(uint8_t c, uint8_t n) {
  if (CarriesNozzle(c) && n > 7) return kUndecodable;
  switch (c) {
    case '1':
    case '9':
      return link::kStateFree;
    case '2':
      return link::kStateNozzleLifted + n;
    case '3':
      return link::kStateDoseTaken;
    case '4':
      return link::kStateStarted + n;
    case '5':
    case '7':
      return link::kStateFuelling + n;
    case '6':
      return link::kStateDoseEnded + n;
    case '8':
      return link::kStateFuelling;
    default:
      return kKeepsCode;
  }
}

uint16_t PollStatus(TVM30& driver, int32_t line, int32_t addr) {
  RequireRequest(line, addr, messages::kState);
  Buffer buffer{};
  PutHeader(buffer, addr, 'S');
  Request(driver, line, buffer, messages::kState);
  uint8_t code = kStateUnknown;
  if (LinkGood(driver, line))
    code = MapStatus(driver, line, addr, buffer, buffer[link::reply::kStatus.position],
                     static_cast<uint8_t>(buffer[link::reply::kNozzle.position] - '0'));
  driver.Pauses->Sleep(kPollPause);
  return code;
}

void GetState(TVM30& driver, TrkState& result, int32_t line, int32_t addr, int32_t) {
  RequireRequest(line, addr, messages::kState);
  platform::LineLockGuard guard(driver.LineLock[line]);
  const auto skips = static_cast<uint8_t>(driver.PollSkips[line] + 1);
  driver.PollSkips[line] = skips;

  const bool poll = !driver.SplitNozzles || link::StateNozzle(driver.DispState[line]) == addr ||
                    addr == driver.SelNozzle[line] || skips > 4;
  driver.StatePolled[line] = poll ? 1 : 0;
  uint8_t code;
  if (poll) {
    code = static_cast<uint8_t>(driver.Operations->PollStatus(driver, line, addr));
    driver.PollSkips[line] = 0;
  } else {
    code = driver.DispState[line];
  }

  uint8_t reported = code;
  if (driver.SplitNozzles) {
    if (addr == link::StateNozzle(code)) {
      reported = static_cast<uint8_t>(link::StateClass(code) + 1);  // the class, told as nozzle 1
    } else if ((code == link::kStateDoseTaken || code == link::kStateFuelling ||
                code == link::kStateDoseEnded) &&
               addr == driver.SelNozzle[line]) {
      reported = code;
    } else {
      reported = kStateFree;
    }
  }
  result.StateCode = reported;
  result.StateNozzle = link::StateNozzle(reported);
}

}  // namespace dravink::commands
