// init's messages are the dialog's, in Russian alone: the tool gives each
// its cause in English after it, as every command's message has.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.h"
#include "pty.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;

TEST(InitWords, EachMessageWithItsCauseInEnglish) {
  Pty silent;  // a device nobody answers on
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string says;
    int status;
  } cases[] = {
      {{"--device", "1=" + silent.path(), "init"},
       "",
       "init: ТРК не отвечает (the dispenser does not answer: link status 2, no answer)\n",
       3},
      {{"--line", "15", "shell"},
       "lift 1\ninit\n",
       "init: ТРК несвободна. Операция инициализации прервана (the dispenser is not free; the "
       "initialization stopped)\n",
       1},
  };
  for (const auto& c : cases) {
    const Output o = RunProgram(DRAVINK_PROGRAM, c.args, c.input);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.says));
    // On stdout too, where the dialog shows it.
    EXPECT_THAT(o.out, HasSubstr(c.says.substr(6)));
  }
  const Output json =
      RunProgram(DRAVINK_PROGRAM, {"--json", "--line", "15", "shell"}, "lift 1\ninit\n");
  EXPECT_THAT(json.out, HasSubstr("\"message\":\"ТРК несвободна. Операция инициализации "
                                  "прервана (the dispenser is not free; the initialization "
                                  "stopped)\"}"));
}

}  // namespace
}  // namespace dravink::testing
