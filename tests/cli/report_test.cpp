// The host's pieces on their own: the words of each state class, and which
// of two exit statuses says most.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands/outcome.h"
#include "cli/output/records.h"

namespace dravink::cli {
namespace {

// The low three bits of a code are the nozzle and the rest is the class: 0xDA is class 0xD8 with
// nozzle 2, and 0xD3 is class 0xD0 with nozzle 3. Nozzle 0 gets the wording without a number, and
// a code outside the known classes gives "unknown state".
TEST(StateWords, EachClassInTheWordsOfItsStatusCharacter) {
  const struct {
    uint8_t code;
    const char* words;
  } cases[] = {
      {0xC0, "free"},
      {0xC8, "dose taken, waiting for start"},
      {0xD0, "fuelling"},
      {0xD3, "fuelling on nozzle 3"},
      {0xD8, "dose reached or stopped"},
      {0xDA, "dose reached or stopped, nozzle 2 lifted"},
      {0xE0, "a nozzle lifted, no dose"},
      {0xE6, "nozzle 6 lifted, no dose"},
      {0xE8, "started, waiting for a nozzle"},
      {0xE9, "started, fuelling begins when nozzle 1 is lifted"},
      {0xC1, "free"},  // split mode tells the class with nozzle 1
      {0x00, "unknown state"},
      {0xF0, "unknown state"},
  };
  // The cast makes a failure print the code as a number; a uint8_t would be streamed as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(StateWords(c.code), c.words) << int(c.code);
  EXPECT_EQ(StateText(0xDA), "0xDA: dose reached or stopped, nozzle 2 lifted");
}

TEST(StateWords, TextAndJsonShowTheSameWordsAndNothingWithoutAnAnswer) {
  const struct {
    Code code;
    const char* text;
    const char* json;
  } cases[] = {
      {Code{0xD2}, "state:  code 0xD2: fuelling on nozzle 2\n",
       "{\"command\":\"state\",\"code\":210,\"state\":\"fuelling on nozzle 2\"}\n"},
      {Code{}, "state:  code --\n", "{\"command\":\"state\",\"code\":null,\"state\":null}\n"},
  };
  for (const auto& c : cases) {
    Record r{"state"};
    // This one field yields both the number and its words: 0xD2 becomes 210 and "fuelling on
    // nozzle 2" in JSON. An empty Code becomes "--" in text and two nulls in JSON.
    r.Add("code", c.code);
    std::ostringstream text, json;
    Print(r, false, text);
    Print(r, true, json);
    EXPECT_EQ(text.str(), c.text);
    EXPECT_EQ(json.str(), c.json);
  }
}

// Success gives way to a link status, and that to a failure or a usage error. The mixed pairs with
// a link status are tried in both orders, so that the result cannot hang on which argument comes
// first.
TEST(ExitStatus, TheWorstOfTwoIsAFailureThenALinkStatusThenSuccess) {
  const struct {
    int a, b, worst;
  } cases[] = {
      {kExitOk, kExitOk, kExitOk},           {kExitOk, kExitLink, kExitLink},
      {kExitLink, kExitOk, kExitLink},       {kExitLink, kExitFailed, kExitFailed},
      {kExitFailed, kExitLink, kExitFailed}, {kExitFailed, kExitUsage, kExitUsage},
      {kExitUsage, kExitOk, kExitUsage},
  };
  for (const auto& c : cases) EXPECT_EQ(Worst(c.a, c.b), c.worst) << c.a << " " << c.b;
}

}  // namespace
}  // namespace dravink::cli
