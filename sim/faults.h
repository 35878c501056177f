// Faults on demand: what happens to a reply on its way back to the driver.
// The dispenser has already acted on the request; only the reply suffers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/line_facts.h"
#include "sim/clock.h"

namespace dravink::sim {

enum class FaultKind : uint8_t {
  kNone,
  kNoAnswer,    // nothing comes back
  kShortReply,  // the last byte (the check byte) is lost
  kWrongStx,    // the first byte arrives as 0x03
  kWrongCheck,  // the check byte arrives inverted
  kLetters,     // L, R, T, C: letters in the decoded digit field, the frame valid
  kDelay,       // the reply comes after Fault::delay
};
inline constexpr int kFaultKinds = 7;

const char* FaultName(FaultKind kind);

struct Fault {
  FaultKind kind = FaultKind::kNone;
  Millis delay{0};  // kDelay
  bool operator==(const Fault&) const = default;
};

constexpr uint32_t Bit(FaultKind kind) {
  return 1u << static_cast<unsigned>(kind);
}
inline constexpr uint32_t kAllFaults = Bit(FaultKind::kNoAnswer) | Bit(FaultKind::kShortReply) |
                                       Bit(FaultKind::kWrongStx) | Bit(FaultKind::kWrongCheck) |
                                       Bit(FaultKind::kLetters) | Bit(FaultKind::kDelay);

// SplitMix64: small, fast, and the same sequence on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed = 0) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound), bound > 0.
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

 private:
  uint64_t state_;
};

struct RandomFaults {
  uint64_t seed = 0;
  uint32_t perMille = 0;        // chance that a reply meets a fault
  uint32_t kinds = kAllFaults;  // Bit() of the kinds to draw from
  Millis delay{200};            // for a drawn kDelay
};

// Which fault each reply meets. A fault set for the reply's letter comes
// first, then one set for every letter, then the random draw. Not locked:
// the bus that owns it serialises the calls.
class FaultPlan {
 public:
  static constexpr char kAnyLetter = 0;
  static constexpr int kAlways = -1;

  // The next count replies to requests with this letter (kAnyLetter: any
  // request) meet fault; kAlways until cleared. kNone clears the setting.
  void Set(Fault fault, char letter = kAnyLetter, int count = kAlways);
  void SetRandom(const RandomFaults& random);
  void Clear();

  // The fault for the next reply to a request with this letter; counts it.
  Fault Next(char letter);

  // What is in force, in the console's words: "S check", "every other reply
  // noanswer" (every reply but those with a fault of their letter), "R delay
  // 300 ms, 2 more", "random faults in 5 of 1000 replies, seed 7"; "none"
  // when none is.
  std::string InForce() const;

 private:
  struct Rule {
    Fault fault;
    int left = 0;  // kAlways, or replies still to meet it
  };
  // One slot per row of link::kLetters, in its order, then any letter.
  static constexpr int kAny = link::kLetterCount;
  static int Slot(char letter);
  bool Take(int slot, Fault& fault);

  std::array<Rule, kAny + 1> rules_{};
  RandomFaults random_;
  Rng rng_;
};

// Spoils a whole reply frame of the given letter as the fault says; returns
// the length that arrives (0: no answer). kDelay leaves it as it is.
uint8_t ApplyFault(const Fault& fault, char letter, uint8_t* reply, uint8_t length);

}  // namespace dravink::sim
