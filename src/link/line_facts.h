// The facts of the line protocol that both ends and the tools read: where
// the fields sit, one row per request letter (lengths, words, fields, reply
// shape, figures), and the state codes the driver makes of a reply's status
// character. The driver's decoders, the simulator's encoders and faults, the
// trace and the monitor all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravink::link {

// ------------------------------------------------------------ fields

struct Field {
  uint8_t position = 0;
  uint8_t width = 0;  // 0: no such field
  constexpr uint8_t End() const { return static_cast<uint8_t>(position + width); }
  // The last digits of a field written wider than it is read.
  constexpr Field Last(uint8_t digits) const {
    return {static_cast<uint8_t>(End() - digits), digits};
  }
};

// In a request's payload (no STX): address digits, letter, then for C the
// nozzle digit and for V and M "n;dddddd;pppp".
namespace request {
inline constexpr Field kAddress{0, 2};
inline constexpr uint8_t kLetter = 2;
inline constexpr Field kNozzle{3, 1};
inline constexpr uint8_t kDoseSeparator = 4;
inline constexpr Field kDose{5, 6};  // hundredths
inline constexpr uint8_t kPriceSeparator = 11;
inline constexpr Field kPrice{12, 4};  // hundredths
}  // namespace request

// In a whole frame, request or reply (STX at 0): STX, address digits, letter.
namespace framed {
inline constexpr Field kAddress{1, 2};
inline constexpr uint8_t kLetter = 3;
}  // namespace framed

// In a reply frame (STX at 0): STX, address digits, letter, then the fields.
namespace reply {
inline constexpr Field kAddress = framed::kAddress;
inline constexpr uint8_t kLetter = framed::kLetter;
// S, N, G, B, V, M, L, R, T: the status character and the nozzle digit.
inline constexpr Field kStatus{4, 1};
inline constexpr Field kNozzle{5, 1};
// L, R: the running counter in eight digits, of which the driver reads six.
inline constexpr Field kCounter{6, 8};
inline constexpr Field kCounterRead = kCounter.Last(6);
// T: money in eight digits (six read), ';', volume in six, ';', price in four.
inline constexpr Field kResultMoney{6, 8};
inline constexpr Field kResultMoneyRead = kResultMoney.Last(6);
inline constexpr uint8_t kResultVolumeSeparator = 14;
inline constexpr Field kResultVolume{15, 6};
inline constexpr uint8_t kResultPriceSeparator = 21;
inline constexpr Field kResultPrice{22, 4};
// C: the nozzle digit asked for, ';', the total in nine digits.
inline constexpr Field kTotalNozzle{4, 1};
inline constexpr uint8_t kTotalSeparator = 5;
inline constexpr Field kTotal{6, 9};
}  // namespace reply

// ------------------------------------------------------------ letters

// One row per request letter: its lengths, what it is in words, the fields
// its request carries, the shape of its reply and the figures the driver
// reads there. The simulator answers, spoils and counts faults by the row;
// the trace and the monitor describe and check by it. A row left at a
// default (no words, no shape) is a letter some part does not know yet.

// The fields after a request's letter.
enum class RequestFields : uint8_t {
  kNone,
  kNozzle,  // C: the nozzle digit
  kDose,    // V, M: "n;dddddd;pppp"
};

// How a reply is laid out.
enum class ReplyShape : uint8_t {
  kNone,     // no shape known
  kStatus,   // status character, nozzle digit
  kCounter,  // status, nozzle, a running counter
  kResult,   // status, nozzle of the fuelling, money ';' volume ';' price
  kTotal,    // the nozzle digit asked for ';' the total
};

// What the driver reads of a reply.
enum class ReplyReads : uint8_t {
  kNothing,  // only that it came whole: "acknowledged"
  kState,    // the status character and nozzle digit as a state code
  kFigures,  // the figures of the row
};

enum class Quantity : uint8_t { kNone, kVolume, kMoney, kTotal };

// Also the trace's and the monitor's word for a figure, in the order of
// Quantity.
inline constexpr const char* kQuantityNames[] = {"", "volume", "money", "total"};
constexpr const char* QuantityName(Quantity quantity) {
  return kQuantityNames[static_cast<uint8_t>(quantity)];
}

// A figure of a reply where the driver reads it, in hundredths.
struct Figure {
  Field field;
  Quantity quantity = Quantity::kNone;
};

struct LetterFacts {
  char letter;
  uint8_t payload;                // request payload: address digits, letter, fields
  uint8_t reply;                  // whole reply frame, STX and check byte included
  const char* meaning = nullptr;  // the request in words, as the trace names it
  ReplyShape shape = ReplyShape::kNone;
  ReplyReads reads = ReplyReads::kNothing;
  RequestFields fields = RequestFields::kNone;
  // A reply examined for its address: one of another address is set aside.
  // The driver examines no acknowledgement of the end of a fuelling.
  bool examined = true;
  Figure figures[2] = {};  // in the order the trace names them
  Field spoiled = {};      // the digits the simulator's letters fault spoils
};

// clang-format off
inline constexpr LetterFacts kLetters[] = {
    {'S', 3, 7, "state query", ReplyShape::kStatus, ReplyReads::kState},
    {'N', 3, 7, "acknowledge end of fuelling", ReplyShape::kStatus, ReplyReads::kNothing,
     RequestFields::kNone, false},
    {'G', 3, 7, "start", ReplyShape::kStatus},
    {'B', 3, 7, "stop", ReplyShape::kStatus},
    {'V', 16, 7, "dose by volume", ReplyShape::kStatus, ReplyReads::kNothing, RequestFields::kDose},
    {'M', 16, 7, "dose by money", ReplyShape::kStatus, ReplyReads::kNothing, RequestFields::kDose},
    {'L', 3, 15, "running volume", ReplyShape::kCounter, ReplyReads::kFigures, RequestFields::kNone,
     true, {{reply::kCounterRead, Quantity::kVolume}}, reply::kCounterRead},
    {'R', 3, 15, "running money", ReplyShape::kCounter, ReplyReads::kFigures, RequestFields::kNone,
     true, {{reply::kCounterRead, Quantity::kMoney}}, reply::kCounterRead},
    // The letters fault spoils the volume: the last field the driver reads.
    {'T', 3, 27, "result of the fuelling", ReplyShape::kResult, ReplyReads::kFigures,
     RequestFields::kNone, true,
     {{reply::kResultMoneyRead, Quantity::kMoney}, {reply::kResultVolume, Quantity::kVolume}},
     reply::kResultVolume},
    {'C', 4, 16, "totalizer", ReplyShape::kTotal, ReplyReads::kFigures, RequestFields::kNozzle,
     true, {{reply::kTotal, Quantity::kTotal}}, reply::kTotal},
};
// clang-format on
inline constexpr int kLetterCount = static_cast<int>(sizeof kLetters / sizeof kLetters[0]);

// Where the letter's row stands in kLetters; kLetterCount for a letter that
// is not a request. (By index, not by pointer: GCC's UBSan makes a pointer
// test no constant expression, and the static_asserts below need these.)
constexpr int LetterIndex(char letter) {
  int i = 0;
  while (i < kLetterCount && kLetters[i].letter != letter) ++i;
  return i;
}

// 0 for a letter that is not a request.
constexpr uint8_t PayloadLength(char letter) {
  const int i = LetterIndex(letter);
  return i < kLetterCount ? kLetters[i].payload : 0;
}
constexpr uint8_t ReplyLength(char letter) {
  const int i = LetterIndex(letter);
  return i < kLetterCount ? kLetters[i].reply : 0;
}

// Whether a reply to letter is examined for its address: not for N. A
// letter that is no request has no row to say otherwise.
constexpr bool ReplyExamined(char letter) {
  const int i = LetterIndex(letter);
  return i == kLetterCount || kLetters[i].examined;
}

// The row of letter; nullptr for a letter that is not a request.
constexpr const LetterFacts* FindLetter(char letter) {
  const int i = LetterIndex(letter);
  return i < kLetterCount ? &kLetters[i] : nullptr;
}

// Longest frames on the line (V and M requests, T replies): the rows'
// longest, so that a buffer of this size holds every row's frame.
constexpr std::size_t LongestFrame(bool replies) {
  std::size_t longest = 0;
  for (const LetterFacts& l : kLetters) {
    const std::size_t length = replies ? l.reply : l.payload + 2u;
    if (length > longest) longest = length;
  }
  return longest;
}
inline constexpr std::size_t kMaxRequestFrame = LongestFrame(false);
inline constexpr std::size_t kMaxReplyFrame = LongestFrame(true);

static_assert(request::kPrice.End() == PayloadLength('V'));
static_assert(reply::kNozzle.End() + 1 == ReplyLength('S'));
static_assert(reply::kCounter.End() + 1 == ReplyLength('L'));
static_assert(reply::kResultPrice.End() + 1 == ReplyLength('T'));
static_assert(reply::kTotal.End() + 1 == ReplyLength('C'));

// Writes value as width decimal digits at at, left-padded with '0'. A value
// that needs more digits shows its last width digits, as a counter rolls over.
constexpr void PutDigits(uint8_t* at, int width, int64_t value) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<uint8_t>('0' + value % 10);
}

// ------------------------------------------------------------ state codes

// One byte: the class in bits 7 to 3, the nozzle the dispenser reported in
// bits 2 to 0. The status characters behind each class are in the comments.
inline constexpr uint8_t kStateFree = 0xC0;          // "1", "9"
inline constexpr uint8_t kStateDoseTaken = 0xC8;     // "3"
inline constexpr uint8_t kStateFuelling = 0xD0;      // "5", "7" (+ nozzle), "8"
inline constexpr uint8_t kStateDoseEnded = 0xD8;     // "6" (+ nozzle)
inline constexpr uint8_t kStateNozzleLifted = 0xE0;  // "2" (+ nozzle)
inline constexpr uint8_t kStateStarted = 0xE8;       // "4" (+ nozzle)
// No class: what a poll without a good reply gives, never taken for free.
inline constexpr uint8_t kStateUnknown = 0x00;

inline constexpr uint8_t kStateClasses[] = {kStateFree,      kStateDoseTaken,    kStateFuelling,
                                            kStateDoseEnded, kStateNozzleLifted, kStateStarted};

constexpr uint8_t StateClass(uint8_t code) {
  return code & 0xF8;
}
constexpr uint8_t StateNozzle(uint8_t code) {
  return code & 0x07;
}

// The nozzles a preset and a running reading know: 1 to 5.
inline constexpr uint8_t kLastPresetNozzle = 5;

// A fuelling on nozzle 1 to 5: ReadResult reads the running counters (L, R)
// in place of T.
constexpr bool IsFuelling(uint8_t code) {
  return code > kStateFuelling && code <= kStateFuelling + kLastPresetNozzle;
}

// The presets send only when the code is free or has nozzle 1 to 5 lifted.
constexpr bool AcceptsPreset(uint8_t code) {
  return code == kStateFree ||
         (code > kStateNozzleLifted && code <= kStateNozzleLifted + kLastPresetNozzle);
}

}  // namespace dravink::link
