/*
 * Checks how requests are read off the line: parsing one whole frame, writing fixed-width digits,
 * and cutting frames out of a byte stream. Framed builds a frame from its payload: a start byte
 * 0x02, the payload and a check byte. ParseRequest gets a complete frame and keeps nothing between
 * calls that these tests rely on. A FrameReader does carry bytes over from one push to the next,
 * so each stream case makes its own reader.
 */
#include "sim/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim_helpers.h"

namespace dravink::sim {
namespace {

using testing::Bytes;
using testing::Framed;
using testing::Text;

// Callers pass temporaries that are gone before they look at the result, so the fields they read
// must be values, not pointers into the frame.
std::optional<Request> Parse(const std::string& frame) {
  return ParseRequest(Bytes(frame), frame.size());
}

// Misplaced fields do not make ParseRequest refuse the frame: it returns fieldsValid false and
// leaves amount and price at 0. The nozzle is the raw character minus '0', without a range check:
// 'X' gives 88 - 48 = 40.
TEST(ParseRequest, ReadsAddressLetterAndFields) {
  struct Case {
    std::string payload;
    uint8_t address;
    char letter;
    uint8_t nozzle;
    bool fieldsValid;
    int32_t amount;
    int32_t price;
  } cases[] = {
      {"01S", 1, 'S', 0, false, 0, 0},
      {"99N", 99, 'N', 0, false, 0, 0},
      {"00G", 0, 'G', 0, false, 0, 0},
      {"42B", 42, 'B', 0, false, 0, 0},
      {"07L", 7, 'L', 0, false, 0, 0},
      {"07R", 7, 'R', 0, false, 0, 0},
      {"07T", 7, 'T', 0, false, 0, 0},
      {"01C3", 1, 'C', 3, false, 0, 0},
      {"01V2;002550;4560", 1, 'V', 2, true, 2550, 4560},
      {"12M6;999999;9999", 12, 'M', 6, true, 999999, 9999},
      {"01V0;000000;0000", 1, 'V', 0, true, 0, 0},
      // Well framed but with fields out of place: a request, refused later.
      {"01V2:002550;4560", 1, 'V', 2, false, 0, 0},
      {"01V2;002550:4560", 1, 'V', 2, false, 0, 0},
      {"01V2;0025A0;4560", 1, 'V', 2, false, 0, 0},
      {"01M2;002550;45 0", 1, 'M', 2, false, 0, 0},
      {"01VX;002550;4560", 1, 'V', 'X' - '0', false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto request = Parse(Framed(c.payload));
    ASSERT_TRUE(request) << c.payload;
    EXPECT_EQ(request->address, c.address) << c.payload;
    EXPECT_EQ(request->letter, c.letter) << c.payload;
    EXPECT_EQ(request->nozzle, c.nozzle) << c.payload;
    EXPECT_EQ(request->fieldsValid, c.fieldsValid) << c.payload;
    EXPECT_EQ(request->amount, c.amount) << c.payload;
    EXPECT_EQ(request->price, c.price) << c.payload;
  }
}

TEST(ParseRequest, IgnoresWhatIsNotARequest) {
  std::string badCheck = Framed("01S");
  badCheck.back() ^= 0x01;
  std::string noStx = Framed("01S");
  noStx[0] = 0x03;
  const std::string cases[] = {
      badCheck,
      noStx,
      Framed("01X"),              // unknown letter
      Framed("0AS"),              // address not two digits
      Framed(" 1S"),              //
      Framed("01SS"),             // S with a byte too many
      Framed("01C"),              // C without its nozzle
      Framed("01V2;002550;456"),  // V one byte short
      Framed("01"),               // no letter
      std::string("\x02", 1),     //
      std::string(),              //
  };
  for (const auto& frame : cases) EXPECT_FALSE(Parse(frame)) << frame;
}

// The value is cut modulo 10^width, so 1000000 in six digits reads as zero and nothing in the
// digits shows the overflow.
TEST(PutDigits, PadsWithZerosAndKeepsTheLastDigitsOfALargerValue) {
  struct Case {
    int64_t value;
    uint8_t width;
    const char* digits;
  } cases[] = {
      {0, 6, "000000"},       {1234, 6, "001234"},     {999999, 6, "999999"},
      {1000000, 6, "000000"}, {12345678, 6, "345678"}, {999999999, 9, "999999999"},
  };
  for (const auto& c : cases) {
    uint8_t out[9] = {};
    PutDigits(out, c.width, c.value);
    EXPECT_EQ(Text(out, c.width), c.digits) << c.value;
  }
}

// Feeds a stream to a reader and collects the frames it cuts out; then, as
// when the line goes quiet, flushes what is left.
std::vector<std::string> Frames(FrameReader& reader, std::string_view stream, bool quiet = true) {
  std::vector<std::string> frames;
  auto collect = [&](bool complete) {
    // One byte can release several frames, when a long frame fails and others are found inside it.
    // The current frame is copied out before Next moves on.
    for (; complete; complete = reader.Next())
      frames.push_back(Text(reader.Frame(), reader.FrameLength()));
  };
  // The quiet line is played by repeated Flush calls while bytes remain, so Flush has to use them
  // up or this never ends.
  for (char c : stream) collect(reader.Push(static_cast<uint8_t>(c)));
  while (quiet && reader.Partial()) collect(reader.Flush());
  return frames;
}

// The frames lie end to end without a gap, so only the letter tells the reader where one stops: 5
// bytes for S, 18 for V.
TEST(FrameReader, CutsEveryLetterByItsPayloadLength) {
  const std::vector<std::string> frames = {
      Framed("01S"),
      Framed("01N"),
      Framed("01G"),
      Framed("01B"),
      Framed("01V2;002550;4560"),
      Framed("01M2;050000;4560"),
      Framed("01L"),
      Framed("01R"),
      Framed("01T"),
      Framed("01C3"),
  };
  std::string stream;
  for (const auto& f : frames) stream += f;
  FrameReader reader;
  EXPECT_EQ(Frames(reader, stream), frames);
  EXPECT_FALSE(reader.Partial());
}

// After a false start the reader searches the bytes it already holds. In the last case V claims 18
// bytes, but its 4-byte head and three 5-byte frames make 19: the check fails at byte 18, two
// frames are found inside, and byte 19 completes the third.
TEST(FrameReader, ResynchronisesOnGarbage) {
  const std::string s = Framed("01S");
  std::string badCheck = Framed("02S");
  badCheck.back() ^= 0x40;
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::string> frames;
  } cases[] = {
      {"garbage before", "xyz\x7F" + s, {s}},
      {"a lone STX before", "\x02" + s, {s}},
      {"STX, digits, then a frame", std::string("\x02") + "0" + s, {s}},
      {"unknown letter", std::string("\x02") + "01X" + s, {s}},
      {"wrong check byte, then a frame", badCheck + s, {s}},
      {"a frame begins inside a long one", std::string("\x02") + "01V" + s, {s}},
      {"two frames inside a long one", std::string("\x02") + "01M" + s + s, {s, s}},
      {"frames past a long one's end", std::string("\x02") + "01V" + s + s + s, {s, s, s}},
  };
  for (const auto& c : cases) {
    FrameReader reader;
    EXPECT_EQ(Frames(reader, c.stream), c.frames) << c.what;
  }
}

TEST(FrameReader, WaitsForTheRestOfAFrameUntilTheLineGoesQuiet) {
  FrameReader reader;
  const std::string s = Framed("01S");
  EXPECT_THAT(Frames(reader, s.substr(0, 3), false), ::testing::IsEmpty());
  EXPECT_TRUE(reader.Partial());
  EXPECT_EQ(Frames(reader, s.substr(3), false), std::vector<std::string>{s});
  // Quiet after part of a frame: the part is dropped, the next frame counts.
  EXPECT_THAT(Frames(reader, s.substr(0, 3)), ::testing::IsEmpty());
  EXPECT_FALSE(reader.Partial());
  // The stream starts with the last two bytes of the dropped frame. Had the reader kept the first
  // three, they would complete it and two frames would come out.
  EXPECT_EQ(Frames(reader, s.substr(3) + s), std::vector<std::string>{s});
}

}  // namespace
}  // namespace dravink::sim
