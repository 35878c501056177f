// dravink-sim on a pseudo-terminal: frames in on the device, replies out,
// commands on standard input, events on standard output.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim_helpers.h"

namespace dravink::sim {
namespace {

using testing::Framed;

// Only a guard against a hung program; no test waits for it to pass.
constexpr int kPatienceMs = 10000;

class SimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    char name[128];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1], master_, slave_}) ::close(fd);
      ::execl(DRAVINK_SIM_PROGRAM, "dravink-sim", "--device", name, "--addr", "1", "--addr", "2",
              "--flow", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    ASSERT_THAT(WaitForLine("serving"), ::testing::HasSubstr("addresses 01 02; flow 60.00 L/min"));
  }

  void TearDown() override {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, stdin_, stdout_})
      if (fd >= 0) ::close(fd);
  }

  // Reads until count bytes came from fd, or nothing more comes.
  static std::string ReadSome(int fd, std::size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) break;
      char bytes[64];
      const ssize_t n = ::read(fd, bytes, std::min(sizeof bytes, count - got.size()));
      if (n <= 0) break;
      got.append(bytes, static_cast<std::size_t>(n));
    }
    return got;
  }

  void Write(int fd, std::string_view bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Sends bytes on the line and reads count bytes of reply.
  std::string Exchange(std::string_view bytes, std::size_t count) {
    Write(master_, bytes);
    return ReadSome(master_, count);
  }

  // The first line printed from now on that contains text ("" if none).
  std::string WaitForLine(std::string_view text) {
    for (;;) {
      for (std::size_t end; (end = output_.find('\n')) != std::string::npos;) {
        const std::string line = output_.substr(0, end);
        output_.erase(0, end + 1);
        if (line.find(text) != std::string::npos) return line;
      }
      const std::string more = ReadSome(stdout_, 1);
      if (more.empty()) return {};
      output_ += more;
    }
  }

  void Command(std::string_view line) { Write(stdin_, std::string(line) + "\n"); }

  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1, stdin_ = -1, stdout_ = -1;
  std::string output_;
};

TEST_F(SimProgramTest, AnswersFramesOnTheDevice) {
  EXPECT_EQ(Exchange(Framed("01S"), 7), Framed("01S10"));
  EXPECT_EQ(Exchange("\x7F\x02zz" + Framed("02S"), 7), Framed("02S10"));
  // A frame in two writes.
  const std::string c = Framed("01C4");
  Write(master_, c.substr(0, 2));
  EXPECT_EQ(Exchange(c.substr(2), 16), Framed("01C4;000000000"));
  // Nothing for an address it does not serve: the next reply is 01's.
  EXPECT_EQ(Exchange(Framed("05S") + Framed("01T"), 27), Framed("01T1000000000;000000;0000"));
}

TEST_F(SimProgramTest, RunsCommandsAndPrintsWhatHappens) {
  Command("lift 2 3");
  EXPECT_EQ(WaitForLine("lifted"), "02 nozzle 3 lifted (status 23)");
  EXPECT_EQ(Exchange(Framed("02S"), 7), Framed("02S23"));
  EXPECT_EQ(Exchange(Framed("02V3;001000;4560"), 7), Framed("02V33"));
  EXPECT_EQ(WaitForLine("dose"), "02 dose 10.00 L on nozzle 3 at 45.60 accepted (status 33)");

  Command("fault noanswer S");
  EXPECT_EQ(WaitForLine("fault"), "fault noanswer on S replies");
  EXPECT_EQ(Exchange(Framed("01S") + Framed("01L"), 15), Framed("01L1000000000"));
  Command("fault off");
  EXPECT_EQ(WaitForLine("faults"), "faults off");
  EXPECT_EQ(Exchange(Framed("01S"), 7), Framed("01S10"));

  Command("lift 2 4");
  EXPECT_EQ(WaitForLine("cannot"), "02 cannot lift nozzle 4 (nozzle 3 is lifted)");
  Command("bogus");
  EXPECT_EQ(WaitForLine("?"), "? unknown command bogus (try help)");

  Command("quit");
  int status = 0;
  ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace dravink::sim
