#include "sim/faults.h"

#include <bit>

#include "link/frame.h"
#include "sim/protocol.h"

namespace dravink::sim {

const char* FaultName(FaultKind kind) {
  // In the order of FaultKind; these are also the console's words.
  static constexpr const char* kNames[kFaultKinds] = {"none",  "noanswer", "short", "stx",
                                                      "check", "letters",  "delay"};
  const auto i = static_cast<unsigned>(kind);
  return i < kFaultKinds ? kNames[i] : "?";
}

int FaultPlan::Slot(char letter) {
  return link::LetterIndex(letter);
}

void FaultPlan::Set(Fault fault, char letter, int count) {
  if (fault.kind != FaultKind::kDelay) fault.delay = Millis{0};  // only a delay delays
  // An empty Rule has left at 0, which Take treats as not set.
  rules_[letter == kAnyLetter ? kAny : Slot(letter)] =
      fault.kind == FaultKind::kNone ? Rule{} : Rule{fault, count};
}

void FaultPlan::SetRandom(const RandomFaults& random) {
  random_ = random;
  rng_ = Rng(random.seed);
}

void FaultPlan::Clear() {
  rules_ = {};
  random_ = {};
}

// A positive count is used up and the rule emptied at 0; kAlways is negative and never counts
// down.
bool FaultPlan::Take(int slot, Fault& fault) {
  Rule& rule = rules_[slot];
  if (rule.left == 0) return false;
  fault = rule.fault;
  if (rule.left > 0 && --rule.left == 0) rule = {};
  return true;
}

Fault FaultPlan::Next(char letter) {
  Fault fault;
  if (Take(Slot(letter), fault) || Take(kAny, fault)) return fault;
  // Masking keeps the number of set bits equal to the kinds the loop below can find.
  const uint32_t kinds = random_.kinds & kAllFaults;
  if (random_.perMille == 0 || kinds == 0) return fault;
  if (rng_.Below(1000) >= random_.perMille) return fault;
  uint32_t pick = rng_.Below(static_cast<uint32_t>(std::popcount(kinds)));
  for (int k = 1; k < kFaultKinds; ++k) {
    const auto kind = static_cast<FaultKind>(k);
    // pick counts down only on kinds that are set: with kShortReply and kDelay set, pick 1 passes
    // the first and returns kDelay.
    if ((kinds & Bit(kind)) && pick-- == 0)
      return Fault{kind, kind == FaultKind::kDelay ? random_.delay : Millis{0}};
  }
  return fault;
}

std::string FaultPlan::InForce() const {
  std::string text;
  // Appended piece by piece: GCC 12 warns (-Wrestrict) on a chain of + here.
  const auto item = [&](const std::string& words) {
    if (!text.empty()) text.append(", ");
    text.append(words);
  };
  bool ownLetter = false;
  const auto add = [&](const std::string& who, const Rule& rule) {
    item(who);
    text.append(" ").append(FaultName(rule.fault.kind));
    if (rule.fault.kind == FaultKind::kDelay)
      text.append(" ").append(std::to_string(rule.fault.delay.count())).append(" ms");
    if (rule.left > 0) text.append(", ").append(std::to_string(rule.left)).append(" more");
  };
  for (int i = 0; i < kAny; ++i)
    if (rules_[i].left != 0) {
      add(std::string(1, link::kLetters[i].letter), rules_[i]);
      ownLetter = true;
    }
  if (rules_[kAny].left != 0) add(ownLetter ? "every other reply" : "every reply", rules_[kAny]);
  if (random_.perMille > 0 && (random_.kinds & kAllFaults) != 0) {
    item("random faults in ");
    text.append(std::to_string(random_.perMille))
        .append(" of 1000 replies, seed ")
        .append(std::to_string(random_.seed));
  }
  return text.empty() ? "none" : text;
}

uint8_t ApplyFault(const Fault& fault, char letter, uint8_t* reply, uint8_t length) {
  if (length == 0) return 0;  // no reply to spoil
  switch (fault.kind) {
    case FaultKind::kNoAnswer:
      return 0;
    case FaultKind::kShortReply:
      return static_cast<uint8_t>(length - 1);
    case FaultKind::kWrongStx:
      reply[0] = 0x03;
      return length;
    case FaultKind::kWrongCheck:
      reply[length - 1] ^= 0xFF;
      return length;
    case FaultKind::kLetters: {
      const Field field = DigitField(letter);
      if (field.width == 0) return length;
      for (uint8_t i = 0; i < field.width; ++i) reply[field.position + i] = 'A' + i;
      reply[length - 1] = link::CheckByte(reply + 1, length - 2u);
      return length;
    }
    case FaultKind::kNone:
    case FaultKind::kDelay:
      break;
  }
  return length;
}

}  // namespace dravink::sim
