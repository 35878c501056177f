// dravink-sim on a pseudo-terminal: frames in on the device, replies out,
// commands on standard input, events on standard output, and how it ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim_helpers.h"

namespace dravink::sim {
namespace {

using testing::Framed;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Only a guard against a hung program; no test waits for it to pass.
constexpr int kPatienceMs = 10000;

// Reads until count bytes came from fd, or nothing more comes.
std::string ReadSome(int fd, std::size_t count) {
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

// Sends bytes on the line from fd and reads count bytes of reply.
std::string Exchange(int fd, std::string_view bytes, std::size_t count) {
  Write(fd, bytes);
  return ReadSome(fd, count);
}

// dravink-sim started with args, its standard streams on pipes; input waits
// in its standard input from the start (even for a program that ends at once).
class Running {
 public:
  explicit Running(const std::vector<std::string>& args, std::string_view input = {}) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      return;
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>("dravink-sim")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(DRAVINK_SIM_PROGRAM, argv.data());
      ::_exit(127);
    }
    for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }

  ~Running() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_})
      if (fd >= 0) ::close(fd);
  }

  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool Started() const { return pid_ > 0; }

  void Command(std::string_view line) { Write(stdin_, std::string(line) + "\n"); }

  // The next line printed.
  std::string NextLine() { return WaitForLine(""); }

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

  // The exit status once the program has ended (its standard output closed);
  // -1 when it has not ended within the patience, and is killed.
  int Exit() {
    for (char bytes[256];;) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      const ssize_t n = ::read(stdout_, bytes, sizeof bytes);
      if (n <= 0) break;
      output_.append(bytes, static_cast<std::size_t>(n));
    }
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (ended <= 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // What is left of standard output, and all of standard error; after Exit().
  const std::string& Output() const { return output_; }
  std::string Errors() const { return ReadSome(stderr_, 1 << 16); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string output_;
};

// A pseudo-terminal pair: the program serves the slave, the test is the peer
// on the master.
struct Pty {
  Pty() {
    char name[128];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    path = name;
    for (int fd : {master, slave}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    for (int fd : {master, slave})
      if (fd >= 0) ::close(fd);
  }
  int master = -1, slave = -1;
  std::string path;
};

class SimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty_.path.empty());
    program_ = std::make_unique<Running>(std::vector<std::string>{
        "--device", pty_.path, "--addr", "1", "--addr", "2", "--flow", "60"});
    ASSERT_TRUE(program_->Started());
    ASSERT_THAT(program_->WaitForLine("serving"), HasSubstr("addresses 01 02; flow 60.00 L/min"));
  }

  std::string Exchange(std::string_view bytes, std::size_t count) {
    return sim::Exchange(pty_.master, bytes, count);
  }
  void Command(std::string_view line) { program_->Command(line); }
  std::string WaitForLine(std::string_view text) { return program_->WaitForLine(text); }

  Pty pty_;
  std::unique_ptr<Running> program_;
};

TEST_F(SimProgramTest, AnswersFramesOnTheDevice) {
  EXPECT_EQ(Exchange(Framed("01S"), 7), Framed("01S10"));
  EXPECT_EQ(Exchange("\x7F\x02zz" + Framed("02S"), 7), Framed("02S10"));
  // A frame in two writes.
  const std::string c = Framed("01C4");
  Write(pty_.master, c.substr(0, 2));
  EXPECT_EQ(Exchange(c.substr(2), 16), Framed("01C4;000000000"));
  // Half a frame, then a whole one: the new STX begins the request that is
  // answered, also when the half frame's length would take the whole one in.
  EXPECT_EQ(Exchange(Framed("01S").substr(0, 3) + Framed("02S"), 7), Framed("02S10"));
  Write(pty_.master, Framed("01V2;001000;4560").substr(0, 6));
  EXPECT_EQ(Exchange(Framed("01S"), 7), Framed("01S10"));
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
  EXPECT_EQ(program_->Exit(), 0);
}

// The other end closed: the slave reads end of file and polls as hung up.
TEST_F(SimProgramTest, EndsWhenThePeerHangsUp) {
  EXPECT_EQ(Exchange(Framed("01S"), 7), Framed("01S10"));
  ::close(pty_.master);
  pty_.master = -1;
  EXPECT_EQ(program_->Exit(), 3);
  // The event, not the way the system tells it: a pty's slave reads end of
  // file or EIO after its master goes, whichever the kernel got to first.
  EXPECT_THAT(program_->Errors(),
              ::testing::MatchesRegex("dravink-sim: " + pty_.path +
                                      ": the peer hung up( \\(Input/output error\\))?\n"));
}

::testing::Matcher<const std::string&> Shows(const char* text) {
  if (*text) return HasSubstr(text);
  return ::testing::IsEmpty();
}

// How each kind of argument line ends; a line wrongly taken for good quits at
// once on the "quit" that standard input brings.
TEST(SimProgramArguments, ExitStatusAndMessage) {
  const Pty pty;
  ASSERT_FALSE(pty.path.empty());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // text that standard output holds ("" for none at all)
    const char* err;  // text that standard error holds ("" for none at all)
  };
  const std::string version = std::string("dravink-sim ") + DRAVINK_VERSION + "\n";
  const Case cases[] = {
      // Bad arguments: CLI11's message, nothing served.
      {{}, 2, "", "Usage: dravink-sim [OPTIONS]"},
      {{"--pty", "--bogus"}, 2, "", "not expected: --bogus"},
      {{"--pty", "extra"}, 2, "", "not expected: extra"},
      {{"--addr", "1"}, 2, "", "Exactly 1 option from [--device,--pty,--line] is required"},
      {{"--device"}, 2, "", "--device: 1 required TEXT missing"},
      {{"--device", pty.path, "--pty"}, 2, "", "and 2 were given"},
      {{"--device", pty.path, "--addr", "100"}, 2, "", "--addr: Value 100 not in range 0 to 99"},
      {{"--pty", "--addr", "-1"}, 2, "", "--addr: Value -1 not in range"},
      {{"--pty", "--addr", "two"}, 2, "", "--addr: Value two not in range"},
      {{"--pty", "--addr", "3", "--addr", "4", "--addr", "3"}, 2, "", "address 3 given twice"},
      {{"--pty", "--flow", "fast"}, 2, "", "--flow: not litres per minute"},
      {{"--pty", "--flow", "1.234"}, 2, "", "--flow: not litres per minute"},
      {{"--pty", "--flow", "-5"}, 2, "", "--flow: not litres per minute"},
      {{"--pty", "--flow", "0.00"}, 2, "", "--flow: flow 0.00 is no flow"},
      {{"--pty", "--verbose=maybe"}, 2, "", "--verbose"},
      {{"--line", "pty=3,3"}, 2, "", "address 3 given twice on pty"},
      {{"--line", "pty=1,x"}, 2, "", "not an address 0 to 99: 'x'"},
      {{"--line", "pty=100"}, 2, "", "not an address 0 to 99: '100'"},
      {{"--line", "pty=", "--line", "pty"}, 2, "", "not an address 0 to 99: ''"},
      {{"--line", "=1"}, 2, "", "no device in =1"},
      {{"--line", "pty", "--addr", "1"}, 2, "", "--addr excludes --line"},
      {{"--line", "pty", "--pty"}, 2, "", "--pty excludes --line"},
      // Asked for help or the version.
      {{"--version"}, 0, version, ""},
      {{"--help"}, 0, "Usage: dravink-sim [OPTIONS]", ""},
      // A device it cannot serve.
      {{"--device", "/nonexistent/tty"}, 1, "", "dravink-sim: /nonexistent/tty: No such file"},
      {{"--device", "/dev/null"}, 1, "", "dravink-sim: /dev/null: not a terminal"},
      // Good lines, for contrast.
      {{"--device", pty.path, "--addr", "0", "--addr", "99", "--flow", "12.5"}, 0, "bye", ""},
      {{"--pty", "--auto", "--verbose", "--wire-time"}, 0, "auto nozzles", ""},
      {{"--line", "pty=0,99", "--line", pty.path}, 0, "line 2: serving " + pty.path, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE("dravink-sim" + line);
    Running program(c.args, "quit\n");
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Exit(), c.status);
    const std::string err = program.Errors();
    EXPECT_THAT(program.Output(), Shows(c.out.c_str()));
    EXPECT_THAT(err, Shows(c.err));
    if (c.status == 2 && !c.args.empty()) {
      EXPECT_THAT(err, HasSubstr("Run with --help"));
    }
  }
}

// --pty: the path first, then one peer after another on it, as a technician
// runs one command after another.
TEST(SimProgramOwnPty, ServesOnePeerAfterAnother) {
  Running program({"--pty"});
  ASSERT_TRUE(program.Started());
  const std::string path = program.NextLine();
  ASSERT_THAT(path, StartsWith("/dev/pts/"));
  EXPECT_THAT(program.NextLine(), StartsWith("serving " + path + " at 9600 8N1; addresses 01;"));
  program.Command("status 1");  // no peer yet, and serving
  EXPECT_THAT(program.WaitForLine("status"), StartsWith("01 status 10"));
  for (int peer = 1; peer <= 3; ++peer) {
    SCOPED_TRACE("peer " + std::to_string(peer));
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Raw already: a peer that sets nothing sees no echo and no line editing.
    termios tio{};
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(Exchange(fd, Framed("01S"), 7), Framed("01S10"));
    ::close(fd);
    program.Command("status 1");  // the peer has gone, the program stays
    EXPECT_THAT(program.WaitForLine("status"), StartsWith("01 status 10"));
  }
  program.Command("quit");
  EXPECT_EQ(program.Exit(), 0);
  EXPECT_EQ(program.Errors(), "");
}

// Two lines at once, one on a device and one on a pseudo-terminal of its own:
// each answers for its own addresses only, and the console reaches either.
TEST(SimProgramLines, EachLineServesItsOwnAddresses) {
  const Pty first;
  ASSERT_FALSE(first.path.empty());
  Running program({"--line", first.path + "=3,7", "--line", "pty=1"});
  ASSERT_TRUE(program.Started());
  const std::string path = program.NextLine();
  ASSERT_THAT(path, StartsWith("/dev/pts/"));
  EXPECT_EQ(program.NextLine(), "line 1: serving " + first.path +
                                    " at 9600 8N1; addresses 03 07; flow 30.00 L/min. Type help "
                                    "for commands.");
  EXPECT_THAT(program.NextLine(),
              StartsWith("line 2: serving " + path + " at 9600 8N1; addresses 01;"));
  const int second = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(second, 0);

  struct Case {
    int fd;
    const char* request;  // an S request, then one that is always answered
    std::string reply;    // what comes back: the first's reply, if any, then the second's
  };
  const Case cases[] = {
      {first.master, "03", Framed("03S10") + Framed("03S10")},
      {first.master, "07", Framed("07S10") + Framed("03S10")},
      {first.master, "01", Framed("03S10")},
      {second, "01", Framed("01S10") + Framed("01S10")},
      {second, "03", Framed("01S10")},
      {second, "07", Framed("01S10")},
  };
  for (const Case& c : cases) {
    const bool onFirst = c.fd == first.master;
    SCOPED_TRACE(std::string(onFirst ? "line 1" : "line 2") + ", address " + c.request);
    EXPECT_EQ(Exchange(c.fd, Framed(std::string(c.request) + "S") + Framed(onFirst ? "03S" : "01S"),
                       c.reply.size()),
              c.reply);
  }

  program.Command("2 lift 1 4");
  EXPECT_EQ(program.WaitForLine("lifted"), "line 2: 01 nozzle 4 lifted (status 24)");
  EXPECT_EQ(Exchange(second, Framed("01S"), 7), Framed("01S24"));
  EXPECT_EQ(Exchange(first.master, Framed("03S"), 7), Framed("03S10"));
  program.Command("lift 7 2");  // no prefix: line 1
  EXPECT_EQ(program.WaitForLine("lifted"), "line 1: 07 nozzle 2 lifted (status 22)");
  EXPECT_EQ(Exchange(first.master, Framed("07S"), 7), Framed("07S22"));
  EXPECT_EQ(Exchange(second, Framed("01S"), 7), Framed("01S24"));
  program.Command("2 lift 7 1");
  EXPECT_EQ(program.WaitForLine("07"), "line 2: 07 no dispenser at this address");
  program.Command("3 status");
  EXPECT_EQ(program.WaitForLine("?"), "? no line 3 (lines 1 to 2)");
  program.Command("2 fault noanswer S");
  EXPECT_EQ(program.WaitForLine("fault"), "line 2: fault noanswer on S replies");
  EXPECT_EQ(Exchange(first.master, Framed("03S"), 7), Framed("03S10"));
  EXPECT_EQ(Exchange(second, Framed("01S") + Framed("01L"), 15), Framed("01L2400000000"));

  ::close(second);
  program.Command("quit");
  EXPECT_EQ(program.Exit(), 0);
  EXPECT_EQ(program.Errors(), "");
}

// A reply held back on one line (a delay fault, as the wire's time would)
// holds up no other: the second line answers while the first still waits.
TEST(SimProgramLines, AReplyHeldBackOnOneLineHoldsUpNoOther) {
  const Pty first, second;
  ASSERT_FALSE(first.path.empty());
  ASSERT_FALSE(second.path.empty());
  Running program({"--line", first.path + "=3", "--line", second.path + "=1", "--wire-time"});
  ASSERT_TRUE(program.Started());
  program.Command("1 fault delay 2000 S");
  ASSERT_EQ(program.WaitForLine("fault"), "line 1: fault delay on S replies");
  Write(first.master, Framed("03S"));
  EXPECT_EQ(Exchange(second.master, Framed("01S"), 7), Framed("01S10"));
  pollfd held{first.master, POLLIN, 0};
  EXPECT_EQ(::poll(&held, 1, 0), 0) << "line 1's reply came before line 2's";
  EXPECT_EQ(ReadSome(first.master, 7), Framed("03S10"));
  program.Command("quit");
  EXPECT_EQ(program.Exit(), 0);
}

}  // namespace
}  // namespace dravink::sim
