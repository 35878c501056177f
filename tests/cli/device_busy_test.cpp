// A device another program holds open without a lock (no flock, no
// TIOCEXCL) is busy for dravink as `dravink ports` shows it: refused at
// open, naming the program, and nothing sent; free again once let go. The
// pseudo-terminal's far end (here the test, which holds its master) is the
// line, not a rival.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process.h"
#include "pty.h"

namespace dravink::testing {
namespace {

using ::testing::HasSubstr;

// A program of its own (a shell) that opens path as a plain program would,
// with no lock, and keeps it open until the holder is destroyed; it holds
// nothing else of the test's (the test holds the pseudo-terminal's master).
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(release_[0], 0);
      ::dup2(ready[1], 1);
      ::execl("/bin/sh", "sh", "-c", "exec 3<>\"$1\" && echo held && read _", "sh", path.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char said[5] = {};
    if (::read(ready[0], said, 4) != 4 || std::string(said) != "held") ADD_FAILURE() << "not held";
    ::close(ready[0]);
  }
  ~Holder() {
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
  }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int release_[2] = {-1, -1};
};

TEST(DeviceBusy, HeldWithoutALockIsRefusedNamingItsHolder) {
  Pty line;
  {
    const Holder holder(line.path());
    const std::string said = line.path() + ": device busy (";
    const std::string who = "sh (pid " + std::to_string(holder.pid()) + ") has it open)";
    Output o = RunProgram(DRAVINK_PROGRAM, {"--device", "1=" + line.path(), "state"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, HasSubstr(said));
    EXPECT_THAT(o.err, HasSubstr(who));
    o = RunProgram(DRAVINK_PROGRAM, {"--json", "--device", "1=" + line.path(), "state"});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.out, HasSubstr("{\"command\":\"state\",\"error\":\"" + said));
    EXPECT_THAT(o.out, HasSubstr(who + "\",\"status\":1}"));
    // As ports tells it.
    o = RunProgram(DRAVINK_PROGRAM, {"--device", "1=" + line.path(), "ports"});
    EXPECT_THAT(o.out, HasSubstr("device " + line.path() + "  use busy  by "));
    EXPECT_EQ(line.Read(1, std::chrono::milliseconds(100)), "");  // nothing went out
  }
  // Let go: the device is ours again (nobody answers on it).
  const Output o = RunProgram(DRAVINK_PROGRAM, {"--device", "1=" + line.path(), "state"});
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_EQ(line.Read(5),
            "\x02"
            "01SR");
}

}  // namespace
}  // namespace dravink::testing
