// Runs a program with arguments and standard input; collects its output.
#pragma once

#include <string>
#include <vector>

namespace dravink::testing {

struct Output {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
};

// Killed after timeoutMs (a guard against a hang, not a measure).
Output RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input = {}, int timeoutMs = 60000);

// A program left running in the background, with a pipe to its standard
// input, or a terminal (a pseudo-terminal without echo) when terminal is set.
// A terminal's size, for a program that draws on it.
struct Screen {
  unsigned short rows, columns;
};

class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args,
             bool terminal = false);
  // All three standard streams on one pseudo-terminal of that size, as in a
  // terminal window: what the program draws arrives as it wrote it.
  Background(const std::string& program, const std::vector<std::string>& args, Screen screen);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void Send(const std::string& line);
  // Standard output so far, after waiting up to timeoutMs for text to show.
  std::string WaitFor(const std::string& text, int timeoutMs = 10000);
  // The output up to and including the next text, taken away so that a long
  // conversation does not pile up; empty when text did not show in time.
  std::string Through(const std::string& text, int timeoutMs = 10000);
  // Ctrl-C, as a terminal sends it.
  void Interrupt();
  // The exit status once the program has ended (128 + signal when killed);
  // killed after timeoutMs, a guard against a hang.
  int Wait(int timeoutMs = 10000);

 private:
  bool ReadUntil(const std::string& text, int timeoutMs);

  int pid_ = -1;
  int status_ = -1;
  int in_ = -1, out_ = -1;
  std::string seen_;
};

}  // namespace dravink::testing
