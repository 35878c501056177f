// Calls a module routine by address with a raw argument block, the way a
// host compiled by another compiler would, and records what a width error
// or a clobbered register would show: the stack pointer before and after,
// the result registers and the x87 control and status words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dravink::wine {

// The argument block, first argument first (lowest address).
class Args {
 public:
  Args& Word(uint32_t value) {
    words_.push_back(value);
    return *this;
  }
  Args& Ptr(const void* p) { return Word(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }
  Args& Float(double value) {  // 8 bytes, low word first
    uint32_t half[2];
    std::memcpy(half, &value, sizeof half);
    return Word(half[0]).Word(half[1]);
  }
  const std::vector<uint32_t>& Words() const { return words_; }
  std::size_t Bytes() const { return 4 * words_.size(); }

 private:
  std::vector<uint32_t> words_;
};

enum class Returns { Integer, Float };

struct CallRecord {
  double st0;        // only for Returns::Float
  int32_t espDelta;  // ESP after the call minus ESP before the arguments were pushed
  uint32_t eax;
  uint32_t edx;
  uint16_t cwAfter;  // x87 control word on return
  uint16_t swAfter;  // x87 status word on return
};

// The control word of a Delphi host: invalid operation, zero divide and
// overflow unmasked.
inline constexpr uint16_t kHostControlWord = 0x1332;

// cw as the x87 stores it back (the processor may set reserved bit 6).
uint16_t AsStored(uint16_t cw);

// Loads cw, pushes args, calls fn, records, then restores the caller's
// stack pointer and control word whatever the callee did with them.
CallRecord CallChecked(const void* fn, const Args& args, Returns returns = Returns::Integer,
                       uint16_t cw = kHostControlWord);

// The x87 status bits that flag an exception (IE..PE, SF, ES).
inline constexpr uint16_t kFpuExceptionFlags = 0x00FF;

uint16_t ControlWord();

// The x87 tag word: 0xFFFF when the register stack is empty.
uint16_t TagWord();
inline constexpr uint16_t kEmptyStack = 0xFFFF;

}  // namespace dravink::wine
